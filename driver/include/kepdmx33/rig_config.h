// The driver library's configuration: which virtual cards stand at which base
// addresses. A TOML file, named by the environment variable KEPDMX33_CONFIG:
//
//   [[card]]
//   address = 256        # base address, 1..32767, each address once
//   type = "D2"          # "A12", "A16" or "D2"
//   firmware = "loaded"  # optional: start with the card's own image in memory
//                        # ("none", the default: blank memory)
//
// Unknown keys and values of the wrong kind are errors.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kepdmx33/card_model.h"

namespace kepdmx33 {

inline constexpr const char* kConfigVariable = "KEPDMX33_CONFIG";

// A configuration that cannot be used. The message names the file and, where
// the fault has one, the line and column: "rig.toml:3:11: ...".
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RigConfig {
  std::vector<CardConfig> cards;  // in the file's order
};

// Parses a configuration text; name stands for the file in messages. Throws
// ConfigError.
RigConfig LoadRigConfig(std::string_view text, std::string_view name);
// Reads and parses the file at path. Throws ConfigError, also when the file
// cannot be read.
RigConfig LoadRigConfigFile(const std::string& path);

}  // namespace kepdmx33
