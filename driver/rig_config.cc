/*
 * Turns a TOML configuration text into a RigConfig listing its cards, and refuses bad input with a
 * ConfigError whose message starts with the source name and, where known, line:column.
 * LoadRigConfigFile reads a whole file and hands its text and path to LoadRigConfig. LoadRigConfig
 * runs a ConfigReader, which parses the text and checks the root keys. It then checks each
 * [[card]] table for unknown keys, an integer address in 1..32767 that no other card uses, a known
 * type and an optional firmware state. The first problem found ends the read.
 */
#include "kepdmx33/rig_config.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>

#include <toml++/toml.h>

namespace kepdmx33 {

namespace {

// Reads one configuration text; every complaint names the place it concerns.
// New sections of the file get a Read... member of their own.
class ConfigReader {
 public:
  explicit ConfigReader(std::string_view name) : name_(name) {}

  RigConfig Read(std::string_view text) const {
    toml::table root;
    try {
      // A parse error goes through Fail too, so it has the same name:line:column form as every
      // other refusal.
      root = toml::parse(text, name_);
    } catch (const toml::parse_error& error) {
      Fail(error.source(), std::string(error.description()));
    }
    CheckKeys(root, {"card"});
    RigConfig config;
    // Without a "card" key, config.cards keeps RigConfig's default.
    if (const toml::node* cards = root.get("card")) config.cards = ReadCards(*cards);
    return config;
  }

 private:
  [[noreturn]] void Fail(const toml::source_region& where, const std::string& what) const {
    std::ostringstream message;
    message << name_;
    // A line of 0 is taken as no position, so only the name and the text are written.
    if (where.begin.line > 0) message << ':' << where.begin.line << ':' << where.begin.column;
    message << ": " << what;
    throw ConfigError(message.str());
  }

  void CheckKeys(const toml::table& table, std::initializer_list<std::string_view> known) const {
    for (const auto& [key, value] : table) {
      // Keys are compared exactly, so "Address" counts as unknown.
      if (std::ranges::find(known, key.str()) == known.end()) {
        Fail(key.source(), "unknown key \"" + std::string(key.str()) + "\"");
      }
    }
  }

  std::vector<CardConfig> ReadCards(const toml::node& node) const {
    const toml::array* cards = node.as_array();
    // is_array_of_tables makes every element a table, which is why as_table() further down is
    // dereferenced without a check.
    if (!cards || !cards->is_array_of_tables()) {
      Fail(node.source(), "card must be an array of tables, each starting with [[card]]");
    }
    std::vector<CardConfig> result;
    std::map<std::int16_t, std::uint32_t> lines;  // address → line of its first card
    for (const toml::node& element : *cards) {
      const toml::table& table = *element.as_table();
      CardConfig card = ReadCard(table);
      // emplace keeps the first card's line, so a later duplicate of address 300 reports where the
      // first one stands.
      auto [first, inserted] = lines.emplace(card.address, table.source().begin.line);
      if (!inserted) {
        Fail(table.source(), "a second card at address " + std::to_string(card.address) +
                                 " (the first is at line " + std::to_string(first->second) + ")");
      }
      result.push_back(card);
    }
    return result;
  }

  CardConfig ReadCard(const toml::table& table) const {
    CheckKeys(table, {"address", "type", "firmware"});
    CardConfig card;

    const toml::node& address = Required(table, "address");
    const auto* number = address.as_integer();
    if (!number) Fail(address.source(), "address must be an integer");
    // The range is checked before narrowing to int16_t, so 40000 is refused rather than wrapped to
    // a negative address.
    if (number->get() < 1 || number->get() > 32767) {
      Fail(address.source(), "address must lie in 1..32767, not " + std::to_string(number->get()));
    }
    card.address = static_cast<std::int16_t>(number->get());

    const toml::node& type = Required(table, "type");
    const auto* typeName = type.as_string();
    // A type that is not a string gets the same message as an unknown name.
    const auto model = typeName ? ModelFromName(typeName->get()) : std::nullopt;
    if (!model) Fail(type.source(), "type must be \"A12\", \"A16\" or \"D2\"");
    card.model = *model;

    if (const toml::node* firmware = table.get("firmware")) {
      const auto* state = firmware->as_string();
      if (!state || (state->get() != "loaded" && state->get() != "none")) {
        Fail(firmware->source(), "firmware must be \"loaded\" or \"none\"");
      }
      // Without a firmware key, the field keeps CardConfig's default.
      card.firmwareLoaded = state->get() == "loaded";
    }
    return card;
  }

  const toml::node& Required(const toml::table& table, std::string_view key) const {
    const toml::node* node = table.get(key);
    // A missing key has no place of its own, so the error points at the card's table.
    if (!node) Fail(table.source(), "card needs \"" + std::string(key) + "\"");
    return *node;
  }

  std::string name_;
};

}  // namespace

RigConfig LoadRigConfig(std::string_view text, std::string_view name) {
  return ConfigReader(name).Read(text);
}

RigConfig LoadRigConfigFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // errno is read straight after the failed open, before any other call can change it.
  if (!file) throw ConfigError(path + ": cannot read the file: " + std::strerror(errno));
  std::ostringstream text;
  text << file.rdbuf();
  // bad() after the copy catches read errors. An empty file gives empty text, which goes on to the
  // parser.
  if (file.bad()) throw ConfigError(path + ": cannot read the file");
  return LoadRigConfig(text.str(), path);
}

}  // namespace kepdmx33
