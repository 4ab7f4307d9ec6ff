/*
 * Keeps one level array and one owner array per control universe. A universe or channel outside
 * the ranges reads 0, writes nothing and owns nothing.
 */
#include "sent_levels.h"

namespace dmxhost {
namespace {

std::size_t Index(int i) {
  return static_cast<std::size_t>(i);
}

}  // namespace

std::uint8_t SentLevels::Level(int universe, int channel) const {
  return Inside(universe, channel) ? universes_[Index(universe)].levels[Index(channel)] : 0;
}

void SentLevels::Sent(int universe, int channel, std::uint8_t level) {
  if (!Inside(universe, channel)) return;
  universes_[Index(universe)].levels[Index(channel)] = level;
  // Owner 0 is nobody: a direct send frees the slot from whichever activity moved it, so Owns then
  // fails for that activity.
  universes_[Index(universe)].owners[Index(channel)] = 0;
}

void SentLevels::SentBy(int universe, int channel, std::uint8_t level) {
  if (Inside(universe, channel)) universes_[Index(universe)].levels[Index(channel)] = level;
}

void SentLevels::Claim(int universe, int channel, int owner) {
  if (Inside(universe, channel)) universes_[Index(universe)].owners[Index(channel)] = owner;
}

bool SentLevels::Owns(int universe, int channel, int owner) const {
  return Inside(universe, channel) && universes_[Index(universe)].owners[Index(channel)] == owner;
}

}  // namespace dmxhost
