// Levels going out through an instance's control for the show commands (set,
// fade, play): each Send noted in SentLevels, the frame committed after a
// step's Sends so that it leaves at once, the step timed by the frame.
#pragma once

#include <cstdint>
#include <string>

#include "sent_levels.h"
#include "session.h"

namespace dmxhost {

// The instance an activity started on, for each of its steps. Errors:
// HostError when it has ended meanwhile.
Instance& ActivityInstance(Session& session, const std::string& name);

// The control raises its own error (9) for a universe Send does not take.
void CheckUniverse(Instance& instance, std::uint8_t universe);

// The time of one frame on the wire with the control's settings
// (PackageLength), in seconds; 1/44 s when the settings give none, and kept
// within 5..100 ms so that a step is never a busy loop nor a stall.
double FrameSeconds(Instance& instance);

// Sends one level through the control (the caller holds an ActiveCall) and
// notes it: for a command it takes the slot from an activity that moves it,
// for an activity (byActivity) it leaves the owner as it is.
void SendLevel(Instance& instance, SentLevels& sent, std::uint8_t universe, int channel,
               std::uint8_t level, bool byActivity);

// The Sends of a step are complete: the refresh sends them at once, as far as
// the frame rate allows (Runtime::CommitFrame). False when no refresh runs.
bool CommitFrame(Session& session);

}  // namespace dmxhost
