// Module routines of the transmission settings.
#pragma once

#include <chrono>
#include <optional>

#include "kepdmx/runtime.h"

namespace kepdmx {

// Marks the parameter blocks of universes 0 .. UniverseCount - 1 for rewrite.
void MarkParamsDirty(ModDMX& m) noexcept;
// ChannelCount 512 and the default block in every universe; marks nothing.
void SetParamDefaults(ModDMX& m) noexcept;
// The frame length in milliseconds (a multiple of 0.1) that PackageLength gives
// for the settings as they stand, read without the getters' side effects;
// nullopt where PackageLength fails.
std::optional<float> CurrentFrameLength(ModDMX& m) noexcept;
// How long a card takes from the start of universe u's break to the end of its
// last slot, by that universe's block: the part of the frame that a stop would
// cut. nullopt where it exceeds what PackageLength can give (32767 µs).
std::optional<std::chrono::microseconds> FrameDataTime(ModDMX& m, int u) noexcept;

}  // namespace kepdmx
