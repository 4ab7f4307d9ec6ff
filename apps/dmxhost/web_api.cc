/*
 * Serves the web page's requests by turning them into dmxhost commands, or into JSON read from the
 * session. Each answer is a WebReply made of a status code and a body. Reads run inside Answer,
 * which turns control errors into 422 with their number, and HostError or bad request JSON into
 * 400. Writes check the body inside Answer first, then build command words and run them through
 * Execute, which repaints the terminal windows afterwards. Messages from the host stay in a
 * bounded list until they are acknowledged. Sample gathers the levels and a status string for the
 * live feed.
 */
#include "web_api.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>

#include "commands.h"
#include "dispatch.h"
#include "host_error.h"
#include "json_output.h"
#include "kepdmx/dmx_interface.h"
#include "log.h"
#include "member_help_en.h"
#include "session.h"
#include "universe_view.h"

namespace dmxhost {
namespace {

using json = nlohmann::ordered_json;

std::string Dump(const json& value) {
  // Compact output; invalid UTF-8 is replaced instead of throwing.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

WebReply Ok(const json& value) {
  return {200, Dump(value)};
}

WebReply BadRequest(const std::string& message) {
  return {400, ErrorBody(0, message)};
}

WebReply NotFound(const std::string& message) {
  return {404, ErrorBody(0, message)};
}

// Runs what reads the session and answers the errors as JSON.
template <typename Read>
WebReply Answer(Read&& read) {
  // Exceptions of any other type are not caught here.
  try {
    return read();
  } catch (const kepdmx::Error& e) {
    return {422, ErrorBody(e.number(), DescribeError(e, ""))};
  } catch (const HostError& e) {
    return BadRequest(e.what());
  } catch (const json::exception& e) {
    return BadRequest(std::string("the request's JSON: ") + e.what());
  }
}

json PropertyJson(const kepdmx::PropertyValue& value) {
  // An empty value becomes null, Bool16 becomes true or false by whether it is non-zero, and the
  // other alternatives go into JSON as they are.
  return std::visit(
      [](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, kepdmx::Bool16>) {
          return v.IsNonZero();
        } else {
          return v;
        }
      },
      value);
}

const char* TypeName(kepdmx::ValueType type) {
  switch (type) {
    case kepdmx::ValueType::kBoolean:
      return "boolean";
    case kepdmx::ValueType::kByte:
      return "byte";
    case kepdmx::ValueType::kInteger:
      return "integer";
    case kepdmx::ValueType::kSingle:
      return "single";
    case kepdmx::ValueType::kText:
      return "text";
    case kepdmx::ValueType::kNone:
      break;
  }
  return "none";
}

json PropertiesJson(Session& session) {
  Instance& instance = session.Current();
  // A single ActiveCall covers every property read in the loop.
  ActiveCall call(instance);
  json out = json::array();
  for (const auto& member : kepdmx::kDmxMembers) {
    if (!member.isProperty) continue;
    json value = nullptr;
    std::string failure;
    // A failed read does not stop the list: the value stays null and read_error carries the
    // description.
    try {
      value = PropertyJson(Invoke(*instance.control, member, {}));
    } catch (const kepdmx::Error& e) {
      failure = DescribeError(e, member.name);
    }
    json entry = {{"name", member.name},
                  {"type", TypeName(member.type)},
                  {"value", value},
                  {"help", member.helpText},
                  {"help_en", EnglishMemberHelp(member.name)}};
    if (!failure.empty()) entry["read_error"] = failure;
    out.push_back(std::move(entry));
  }
  return out;
}

// The cards with their universes' frame counts and network figures, without
// the frames' slots.
json CardsJson(Commands& commands) {
  // Reuses FramesJson's text by parsing it back, then removes every universe's slots.
  json frames =
      json::parse(FramesJson(commands.driver(), commands.session().runtime().tickStatistics()));
  for (json& card : frames["cards"]) {
    for (json& universe : card["universes"]) universe.erase("slots");
  }
  return frames;
}

json WindowJson(const TerminalWindows& windows) {
  const TerminalWindow* window = windows.Shown();
  if (window == nullptr) return nullptr;
  json lines = json::array();
  bool okEnabled = false;
  bool hasOk = false;
  for (std::size_t i = 0; i < window->controls.size(); ++i) {
    const auto& layout = window->layout.controls[i];
    const ControlState& state = window->controls[i];
    if (layout.kind == kepdmx::ControlKind::kButton) {
      // If there are several "OK" buttons, the last one in layout order decides ok_enabled.
      if (state.text == "OK") {
        hasOk = true;
        okEnabled = state.enabled;
      }
      continue;
    }
    // Lines and empty texts are skipped, so "lines" holds the label and text box texts in layout
    // order, unsorted, unlike the picture.
    if (layout.kind == kepdmx::ControlKind::kLine || state.text.empty()) continue;
    lines.push_back(state.text);
  }
  return {{"caption", window->caption},
          {"lines", lines},
          {"ok", hasOk},
          {"ok_enabled", okEnabled},
          {"picture", RenderWindow(*window)}};
}

}  // namespace

WebReply WebApi::Execute(const std::vector<std::string>& words, const std::string& context) {
  std::string line;
  for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
  Log(LogLevel::kInfo, "web console: " + line);
  WebReply reply = Answer([&] {
    // The inner catch passes the request's context to DescribeError; other errors go on to Answer.
    try {
      commands_.Execute(words);
    } catch (const kepdmx::Error& e) {
      return WebReply{422, ErrorBody(e.number(), DescribeError(e, context))};
    } catch (const FormFileError& e) {
      return BadRequest(e.what());
    }
    return Ok(json::object());
  });
  // Repaints after every command, whether it failed or not, so windows it changed are drawn and
  // their activations delivered.
  commands_.session().host().Repaint();
  return reply;
}

WebReply WebApi::Universes() {
  return Answer([&] {
    const json frames = CardsJson(commands_);
    json out = json::array();
    for (const std::uint8_t u : UniversesWithCards(commands_)) {
      const auto card = FindCardUniverse(commands_.session().Current(), u);
      json entry = {{"universe", u}, {"card", nullptr}};
      if (card) {
        entry["card"] = {{"address", card->address}, {"universe", card->universe}};
        for (const json& c : frames["cards"]) {
          // The card is matched by address, then by universe within the card; type, state, frames,
          // transmitted and net are filled in only where a match is found.
          if (c["address"] != card->address) continue;
          entry["type"] = c["type"];
          entry["state"] = c["state"];
          for (const json& cu : c["universes"]) {
            if (cu["universe"] != card->universe) continue;
            entry["frames"] = cu["frames"];
            entry["transmitted"] = cu["transmitted"];
            entry["net"] = cu["net"];
          }
        }
      }
      entry["directions"] = {"out", "in"};
      out.push_back(std::move(entry));
    }
    return Ok({{"universes", out}, {"refresh", frames["refresh"]}});
  });
}

WebReply WebApi::Levels(std::string_view universe, std::string_view direction) {
  return Answer([&] {
    // The direction is checked before the universe word is parsed.
    if (direction != "out" && direction != "in") {
      return BadRequest("direction is out or in, not \"" + std::string(direction) + "\"");
    }
    const std::uint8_t u = UniverseWord(std::string(universe));
    const UniverseSample sample = SampleUniverse(commands_, u, direction == "in");
    return WebReply{200, LevelsJson(sample, commands_.session().Current().name)};
  });
}

WebReply WebApi::SetLevels(std::string_view universe, const std::string& body) {
  // Builds "set UNIVERSE" followed by SLOT@LEVEL words: {"slots": {"1": 255, "7": 0}} for universe
  // "0" gives "set 0 1@255 7@0", in the request's key order.
  std::vector<std::string> words{"set", std::string(universe)};
  WebReply refused = Answer([&] {
    const json request = json::parse(body);
    if (request.contains("slots")) {
      if (!request["slots"].is_object()) return BadRequest("\"slots\" is an object");
      for (const auto& [slot, level] : request["slots"].items()) {
        // The range is checked on a long long before get<int>, so an oversized number is refused
        // rather than narrowed.
        if (!level.is_number_integer() || level.get<long long>() < 0 ||
            level.get<long long>() > 255) {
          return BadRequest("slot " + slot + ": a level is a whole number 0..255");
        }
        words.push_back(slot + "@" + std::to_string(level.get<int>()));
      }
    } else if (request.contains("set") && request["set"].is_string()) {
      // The "set" text is split into command words and appended: "1-10@255" adds one word.
      const auto items = SplitCommand(request["set"].get<std::string>());
      words.insert(words.end(), items.begin(), items.end());
    } else {
      return BadRequest("give {\"slots\": {\"1\": 255}} or {\"set\": \"1-10@255\"}");
    }
    // Exactly two words means an empty slots object or an empty set text.
    if (words.size() == 2) return BadRequest("no slots given");
    // The 200 here only signals that the body passed its checks; the command itself runs in
    // Execute below, with context "set".
    return Ok(json::object());
  });
  if (refused.status != 200) return refused;
  return Execute(words, "set");
}

WebReply WebApi::Properties() {
  return Answer([&] { return Ok({{"properties", PropertiesJson(commands_.session())}}); });
}

WebReply WebApi::SetProperty(std::string_view name, const std::string& body) {
  // An unknown name, or a member that is not a property, gives 404 before the body is read.
  const auto member = FindMember(name);
  if (!member || !member->isProperty) {
    return NotFound("no property \"" + std::string(name) + "\"");
  }
  std::string text;
  WebReply refused = Answer([&] {
    const json request = json::parse(body);
    if (!request.contains("value")) return BadRequest("give {\"value\": VALUE}");
    const json& value = request["value"];
    if (value.is_boolean()) {
      // true gives "True" and a number gives its JSON text (2.5 gives "2.5"); the command becomes
      // "NAME = TEXT".
      text = value.get<bool>() ? "True" : "False";
    } else if (value.is_number()) {
      text = value.dump();
    } else if (value.is_string()) {
      text = value.get<std::string>();
    } else {
      return BadRequest("a value is a number, true/false or text");
    }
    if (text.empty()) return BadRequest("the value is empty");
    return Ok(json::object());
  });
  if (refused.status != 200) return refused;
  return Execute({std::string(member->name), "=", text}, std::string(member->name));
}

WebReply WebApi::Action(std::string_view name, const std::string& body) {
  if (name != "Autoinit" && name != "FindCards" && name != "InitCard") {
    return NotFound("no action \"" + std::string(name) + "\" (Autoinit, FindCards, InitCard)");
  }
  std::vector<std::string> words{std::string(name)};
  // Only InitCard reads the body, for an optional universe; the other actions ignore it.
  if (name == "InitCard" && !body.empty()) {
    WebReply refused = Answer([&] {
      const json request = json::parse(body);
      if (request.contains("universe")) {
        if (!request["universe"].is_number_integer()) return BadRequest("a universe is a number");
        words.push_back(std::to_string(request["universe"].get<int>()));
      }
      return Ok(json::object());
    });
    if (refused.status != 200) return refused;
  }
  return Execute(words, std::string(name));
}

WebReply WebApi::Cards() {
  return Answer([&] { return Ok(CardsJson(commands_)); });
}

WebReply WebApi::Window() {
  // Not wrapped in Answer: it reads only the terminal windows' state.
  return Ok({{"window", WindowJson(commands_.session().host().windows())}});
}

WebReply WebApi::WindowOk() {
  // Runs through the command path, so its errors and the repaint afterwards match a typed "ok".
  return Execute({"ok"}, "ok");
}

WebReply WebApi::Messages() {
  json out = json::array();
  for (const Message& m : messages_) {
    out.push_back({{"id", m.id}, {"title", m.title}, {"prompt", m.prompt}});
  }
  return Ok({{"messages", out}});
}

WebReply WebApi::AcknowledgeMessage(std::string_view id) {
  const auto it = std::find_if(messages_.begin(), messages_.end(),
                               [&](const Message& m) { return std::to_string(m.id) == id; });
  if (it == messages_.end()) return NotFound("no message " + std::string(id));
  messages_.erase(it);
  return Ok(json::object());
}

void WebApi::NoteMessage(std::string_view title, std::string_view prompt) {
  // Ids keep growing across removals, so an acknowledged id is never reused.
  messages_.push_back({nextMessage_++, std::string(title), std::string(prompt)});
  // A page that is never opened does not collect them for ever.
  if (messages_.size() > 20) messages_.erase(messages_.begin());
}

LiveSnapshot WebApi::Sample() {
  LiveSnapshot snapshot;
  json status = {{"instance", nullptr}};
  // Any std::exception while reading the session, including when there is no current instance,
  // goes into "error"; the window and messages are still added afterwards.
  try {
    Session& session = commands_.session();
    Instance& instance = session.Current();
    status["instance"] = instance.name;
    status["face"] = instance.site->Face();
    json universes = json::array();
    for (const std::uint8_t u : UniversesWithCards(commands_)) {
      const auto card = FindCardUniverse(instance, u);
      universes.push_back(
          {{"universe", u},
           {"card", card ? json{{"address", card->address}, {"universe", card->universe}}
                         : json(nullptr)}});
      // Each universe is sampled in both directions, output first, and each goes into the
      // snapshot.
      for (const bool input : {false, true}) {
        const UniverseSample sample = SampleUniverse(commands_, u, input);
        snapshot.universes.push_back({u, input, sample.levels});
      }
    }
    status["universes"] = universes;
    const json cards = CardsJson(commands_);
    status["cards"] = cards["cards"];
    status["refresh"] = cards["refresh"];
    status["discovery"] = cards["discovery"];
    // A status goes out when it changed: the age of each source would change it always.
    if (status["discovery"].is_object()) {
      for (json& source : status["discovery"]["sources"]) source.erase("heard_ago_ms");
    }
    status["properties"] = PropertiesJson(session);
  } catch (const std::exception& e) {
    status["error"] = e.what();
  }
  status["window"] = WindowJson(commands_.session().host().windows());
  json messages = json::array();
  for (const Message& m : messages_) {
    messages.push_back({{"id", m.id}, {"title", m.title}, {"prompt", m.prompt}});
  }
  status["messages"] = messages;
  // The status is one compact string, so whether it changed can be told by comparing strings.
  snapshot.status = Dump(status);
  return snapshot;
}

}  // namespace dmxhost
