// Module routines of the transmission settings.
#pragma once

#include "kepdmx/runtime.h"

namespace kepdmx {

// Marks the parameter blocks of universes 0 .. UniverseCount - 1 for rewrite.
void MarkParamsDirty(ModDMX& m) noexcept;
// ChannelCount 512 and the default block in every universe; marks nothing.
void SetParamDefaults(ModDMX& m) noexcept;

}  // namespace kepdmx
