/*
 * Works out Tab's candidates from the line so far. SplitWords breaks the line into words, and the
 * first word decides between completing a name (commands, members, instances and their members)
 * and completing a command's arguments. A Candidates collector keeps each offered word whose start
 * matches what is typed in any letter case, then sorts the words and removes duplicates.
 * UsageChoices turns a command's usage text into groups of literal alternatives, and
 * CompleteCommandLine offers a group until one of its words has been typed.
 */
#include "completion.h"

#include <algorithm>
#include <cctype>

#include "command_table.h"
#include "kepdmx/dmx_interface.h"

namespace dmxhost {
namespace {

// These separators also split a call such as DMX1.Send(1,2) or Channels=512 into its words.
bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == '=' || c == '(' || c == ')';
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    // Quotes are dropped rather than ending a word, so a quoted "a b" still gives the two words a
    // and b.
    if (c == '"') continue;
    if (IsSeparator(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// An empty typed prefix matches every candidate.
bool StartsWith(std::string_view candidate, std::string_view typed) {
  return candidate.size() >= typed.size() &&
         std::equal(typed.begin(), typed.end(), candidate.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// Whole-word equality in any letter case, e.g. OUT and out.
bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWith(a, b);
}

// Collects the candidates that begin with what is typed.
class Candidates {
 public:
  explicit Candidates(std::string_view typed) : typed_(typed) {}

  void Offer(std::string_view candidate) {
    if (StartsWith(candidate, typed_)) words_.emplace_back(candidate);
  }
  void OfferNames() {
    for (const CommandSpec* c : AllCommands()) Offer(c->name);
    for (const auto& m : kepdmx::kDmxMembers) Offer(m.name);
  }
  // Sorting first lets unique drop a name offered twice, as when a command and a member share one;
  // the flag stays false here and only the file-argument case below returns it true.
  Completions Take() {
    std::sort(words_.begin(), words_.end());
    words_.erase(std::unique(words_.begin(), words_.end()), words_.end());
    return {std::move(words_), false};
  }

 private:
  std::string_view typed_;
  std::vector<std::string> words_;
};

Completions FirstWord(std::string_view word, const std::vector<std::string>& instances) {
  Candidates out(word);
  // For DMX1.Se the last dot splits off DMX1, which std::find requires to equal an instance name
  // exactly, case included; only the comparison in Offer ignores case.
  if (const auto dot = word.rfind('.'); dot != std::string_view::npos) {
    // An instance's member: the instance's name as it is spelt.
    const std::string_view instance = word.substr(0, dot);
    if (std::find(instances.begin(), instances.end(), instance) != instances.end()) {
      for (const auto& m : kepdmx::kDmxMembers)
        out.Offer(std::string(instance) + "." + std::string(m.name));
    }
    return out.Take();
  }
  out.OfferNames();
  // The trailing dot lets the next Tab go on with that instance's members.
  for (const std::string& name : instances) out.Offer(name + ".");
  return out.Take();
}

}  // namespace

std::vector<std::vector<std::string>> UsageChoices(std::string_view usage) {
  std::vector<std::vector<std::string>> choices;
  auto literal = [](std::string_view w) {
    // A lone -- has size 2 and fails this test; a word with a capital, as UNIVERSE, fails the next
    // one, so placeholders are never offered.
    if (w.size() > 2 && w.starts_with("--")) return true;
    return !w.empty() && std::islower(static_cast<unsigned char>(w[0])) &&
           std::all_of(w.begin(), w.end(), [](char c) {
             return std::islower(static_cast<unsigned char>(c)) ||
                    std::isdigit(static_cast<unsigned char>(c)) || c == '-';
           });
  };
  const std::vector<std::string> tokens = SplitWords(usage);
  // Starts at 1 to skip the command's own name.
  for (std::size_t t = 1; t < tokens.size(); ++t) {
    // "[out|in]" and "[--follow]": brackets and a trailing "..." are no part of a word.
    std::string token;
    for (char c : tokens[t]) {
      if (c != '[' && c != ']') token += c;
    }
    while (token.ends_with(".")) token.pop_back();
    std::vector<std::string> group;
    std::size_t from = 0;
    for (;;) {
      const std::size_t bar = token.find('|', from);
      // On the last piece bar is npos, and substr clamps the length to the string's end.
      const std::string word = token.substr(from, bar - from);
      if (literal(word)) group.push_back(word);
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
    if (!group.empty()) choices.push_back(std::move(group));
  }
  return choices;
}

Completions CompleteCommandLine(std::string_view before, std::string_view word,
                                const std::vector<std::string>& instances) {
  const std::vector<std::string> words = SplitWords(before);
  // Nothing before the word: the word is the command or member name itself.
  if (words.empty()) return FirstWord(word, instances);
  const CommandSpec* command = FindCommand(words[0]);
  if (command == nullptr) return {};  // a member's arguments: values, nothing to offer
  Candidates out(word);
  // The table's first-argument kind applies only while the first argument is being typed; usage
  // words are offered at every position.
  if (words.size() == 1) {
    switch (command->firstArgument) {
      case ArgumentKind::kFile:
        return {{}, true};
      case ArgumentKind::kInstance:
        for (const std::string& name : instances) out.Offer(name);
        break;
      case ArgumentKind::kName:
        out.OfferNames();
        break;
      case ArgumentKind::kOther:
        break;
    }
  }
  // A choice already made is not offered again.
  for (const auto& group : UsageChoices(command->usage)) {
    // For "levels out" the {out, in} group counts as made, so neither word is offered again while
    // --follow stays on offer.
    const bool made = std::any_of(group.begin(), group.end(), [&](const std::string& w) {
      return std::any_of(words.begin() + 1, words.end(),
                         [&](const std::string& typed) { return SameWord(typed, w); });
    });
    if (!made) {
      for (const std::string& w : group) out.Offer(w);
    }
  }
  return out.Take();
}

}  // namespace dmxhost
