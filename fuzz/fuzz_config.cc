// Configuration text from anywhere: it is read or refused with a ConfigError,
// and whatever is read holds together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/rig_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const kepdmx33::RigConfig config = kepdmx33::LoadRigConfig(text, "fuzz.toml");
    for (const kepdmx33::OutputConfig& output : config.outputs) {
      if (!output.e131 && !output.artnet) std::abort();
      // Art-Net goes to its nodes, a broadcast address, or both.
      if (output.artnet && output.artnetUnicast.empty() && !output.artnetBroadcast &&
          !output.artnetBroadcastInterface) {
        std::abort();
      }
      if ((output.sync && !output.e131) || (output.forceSync && !output.sync) ||
          (output.artnetSync && !output.artnet)) {
        std::abort();
      }
      if (!(output.rate >= 1 && output.rate <= 1000)) std::abort();
    }
    if (config.network.sourceName.size() > 63) std::abort();
  } catch (const kepdmx33::ConfigError&) {
    // A refusal names its place; that is all a bad text gets.
  }
  return 0;
}
