// Card memory map, card type codes and discovery constants. Offsets are relative
// to the card's base address; ch is a channel 0..511.
#pragma once

#include <array>
#include <cstdint>

namespace kepdmx::card {

// Card type codes, one byte.
inline constexpr std::uint8_t kTypeA12 = 128;  // single universe, 12 MHz
inline constexpr std::uint8_t kTypeA16 = 1;    // single universe, 16 MHz
inline constexpr std::uint8_t kTypeD2 = 5;     // two universes, 16 MHz

inline constexpr std::int16_t kFirmwareBase = 0x000;  // image byte i at offset i
inline constexpr std::int16_t kParamBlock = 0x3F0;    // 16 bytes, row r at 0x3F0 + r
inline constexpr int kParamBlockSize = 16;
inline constexpr std::int16_t kRepeatMode = 0x3F5;    // row 5; D2: also the trigger
inline constexpr std::int16_t kDirection = 0x3F8;     // row 8; A16: 0 send, 255 receive
inline constexpr std::int16_t kTypeReport = 0x3F9;    // written by the running firmware
inline constexpr std::int16_t kOutput = 0x400;        // + ch: levels of the (first) universe
inline constexpr std::int16_t kOutputSecond = 0x600;  // + ch: D2 second universe out; A16 received
inline constexpr std::int16_t kInput = 0x800;         // + ch: received, (first) universe
inline constexpr std::int16_t kInputSecond = 0xC00;   // + ch: D2 second universe received
inline constexpr int kChannels = 512;
inline constexpr int kWindowSize = 0x1000;  // memory window of a card

inline constexpr std::uint8_t kD2SoftRepeat = 64;   // row 5 = 0 on a D2 card
inline constexpr std::uint8_t kD2HardRepeat = 128;  // row 5 != 0 on a D2 card
inline constexpr std::uint8_t kD2Trigger = 96;      // software-repeat code 64 + 32
inline constexpr std::uint8_t kHardRepeat = 128;    // row 5 for hardware repeat
inline constexpr std::uint8_t kDirectionReceive = 255;

// Discovery probe.
inline constexpr std::array<std::int16_t, 4> kCandidateAddresses{256, 288, 320, 352};
inline constexpr std::int16_t kProbeOffset = kOutput;
inline constexpr std::uint8_t kProbeValue = 123;

// Firmware image sizes.
inline constexpr int kFirmwareSizeA12 = 382;
inline constexpr int kFirmwareSizeA16 = 530;
inline constexpr int kFirmwareSizeD2 = 1010;

}  // namespace kepdmx::card
