/*
 * Finds the card universe behind a universe of the current instance and samples that universe's
 * 512 levels. Input levels come from the control's Receive, and output levels from the last frame
 * the driver reports. Each call into the control is made under an ActiveCall on the instance.
 */
#include "universe_view.h"

#include "commands.h"
#include "host_error.h"

namespace dmxhost {

namespace {
constexpr std::uint8_t kUniverses = 16;  // as many as the control drives
}  // namespace

std::optional<CardUniverseRef> FindCardUniverse(Instance& instance, std::uint8_t universe) {
  ActiveCall call(instance);
  kepdmx::DMX& dmx = *instance.control;
  // Address 0 means no card is behind this universe.
  const std::int16_t address = dmx.DeviceAdr(universe);
  if (address == 0) return std::nullopt;
  // The second universe of a dual card carries the address of the one before it.
  const bool second =
      universe > 0 && dmx.DeviceAdr(static_cast<std::uint8_t>(universe - 1)) == address;
  return CardUniverseRef{address, second ? 1 : 0};
}

UniverseSample SampleUniverse(Commands& commands, std::uint8_t universe, bool input) {
  Instance& instance = commands.session().Current();
  UniverseSample sample;
  sample.universe = universe;
  sample.input = input;
  sample.card = FindCardUniverse(instance, universe);
  // An input sample without a card is allowed: its levels come from Receive, and its frame and net
  // stay empty.
  if (!sample.card && !input) {
    throw HostError("universe " + std::to_string(universe) +
                    " has no card (FindCards or Autoinit finds them)");
  }
  if (sample.card) {
    DriverInspection& driver = commands.driver();
    sample.frame = driver.Frame(sample.card->address, sample.card->universe);
    sample.net = driver.Net(sample.card->address, sample.card->universe);
  }
  if (input) {
    ActiveCall call(instance);
    // Slots are read one at a time, with Receive's index 0..511.
    for (std::int16_t c = 0; c < 512; ++c) {
      sample.levels[static_cast<std::size_t>(c)] = instance.control->Receive(universe, c);
    }
  } else {
    // Output levels are the frame's slots as the driver last saw them.
    sample.levels = sample.frame.slots;
  }
  return sample;
}

std::vector<std::uint8_t> UniversesWithCards(Commands& commands) {
  Instance& instance = commands.session().Current();
  ActiveCall call(instance);
  std::vector<std::uint8_t> universes;
  // Only universes 0..15 are checked.
  for (std::uint8_t u = 0; u < kUniverses; ++u) {
    if (instance.control->DeviceAdr(u) != 0) universes.push_back(u);
  }
  return universes;
}

std::string LevelsTitle(const UniverseSample& sample) {
  std::string title = "universe " + std::to_string(sample.universe);
  if (sample.input) return title + " input, as Receive returns it";
  // Dereferences card without a check; for output samples SampleUniverse has already refused a
  // universe without a card.
  title += " output: card at " + std::to_string(sample.card->address) + ", its universe " +
           std::to_string(sample.card->universe);
  if (!sample.frame.transmitted) return title + ": no frame transmitted yet";
  return title + ", frame " + std::to_string(sample.frame.count) + ", start code " +
         std::to_string(sample.frame.startCode) + ", " + std::to_string(sample.frame.slotCount) +
         " slots";
}

}  // namespace dmxhost
