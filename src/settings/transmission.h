// Module routines of the transmission settings.
#pragma once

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

}  // namespace kepdmx
