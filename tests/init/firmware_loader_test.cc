// The firmware loader: the transfer with its verification rule, its failure
// message, and the wait.
#include "init/firmware_loader.h"

#include <gtest/gtest.h>

#include <map>
#include <string_view>

#include "control/host_wait.h"
#include "firmware_images.h"
#include "init/scripted_cards.h"

namespace kepdmx::test {
namespace {

// Card address shared by every loader test.
constexpr std::int16_t kCard = 256;

// Fixture over InitTest; Card registers a card with the driver and stores its address and type for
// universe u in the module tables, where LoadFirmware reads them.
class LoaderTest : public InitTest {
 protected:
  void Card(std::uint8_t u, std::int16_t address, std::uint8_t type) {
    driver.AddCard(address, {});
    module().cards.CardAddress[u].store(address);
    module().cardState.CardType[u].store(type);
  }
  // Counts byte writes per card offset; an offset counted twice is a byte that was written again.
  std::map<int, int> WritesPerOffset() {
    std::map<int, int> out;
    for (const auto& c : driver.callsOf("vbWByte")) ++out[c.offset];
    return out;
  }
};

// One case per image: the card type, its encoded image, its length in bytes and the call that
// halts the card before the transfer.
struct ImageCase {
  std::uint8_t type;
  std::string_view image;
  int size;
  const char* stop;
};

class LoaderImageTest : public LoaderTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(LoaderImageTest, TransfersAndVerifiesEveryByteOnce) {
  const ImageCase& c = GetParam();
  Card(0, kCard, c.type);
  // LoadFirmware returns the number of bytes transferred.
  EXPECT_EQ(LoadFirmware(runtime, host, 0), c.size);

  const auto calls = driver.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], (DriverCall{c.stop, kCard, 0, 0}));
  EXPECT_EQ(driver.callsOf("vbWByte").size(), static_cast<std::size_t>(c.size));
  EXPECT_EQ(driver.callsOf("vbRByte").size(), static_cast<std::size_t>(c.size));
  // One halt call, then one write and one read-back per byte, and no start call; for A12 that is 1
  // + 2 × 382 = 765 calls.
  EXPECT_EQ(calls.size(), 1u + 2u * c.size);  // left stopped: no start
  for (int i = 0; i < c.size; ++i) {
    // Each card byte i must equal byte i decoded from the image.
    ASSERT_EQ(driver.at(kCard, static_cast<std::int16_t>(i)), firmware::DecodePair(c.image, i))
        << "byte " << i;
  }
  EXPECT_EQ(driver.at(kCard, 0), 0x02);  // a long jump at the reset vector
  EXPECT_TRUE(host.msgBoxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Images, LoaderImageTest,
    ::testing::Values(ImageCase{card::kTypeA12, firmware::kFirmwareA12, 382, "vbDMXStop"},
                      ImageCase{card::kTypeA16, firmware::kFirmwareA16, 530, "vbDMXStop"},
                      ImageCase{card::kTypeD2, firmware::kFirmwareD2, 1010, "vbDMXReset"}));

TEST_F(LoaderTest, AnEntryWithoutCardIsOnlyStopped) {
  // Both 0 and 255 count as no card: the entry is still halted, but nothing is transferred and the
  // result is 0.
  for (const std::int16_t address : {0, 255}) {
    driver.clearCalls();
    module().cards.CardAddress[0].store(address);
    module().cardState.CardType[0].store(card::kTypeA12);
    EXPECT_EQ(LoadFirmware(runtime, host, 0), 0) << address;
    EXPECT_EQ(driver.calls(), (std::vector<DriverCall>{{"vbDMXStop", address, 0, 0}}));
  }
  EXPECT_TRUE(host.msgBoxes.empty());
}

struct MismatchCase {
  const char* name;
  std::map<std::int16_t, int> garbled;  // offset -> reads that differ (-1: all)
  std::map<int, int> writes;            // offsets written more or less than once
};

class LoaderMismatchTest : public LoaderTest, public ::testing::WithParamInterface<MismatchCase> {};

// Traced over the cases: read-back mismatches alternate between writing the byte once more and
// passing it over; the repeat's own mismatch counts as the one passed over, so no byte is written
// more than twice and the result stays 382.
TEST_P(LoaderMismatchTest, RepeatsAndPassesOverAlternately) {
  const MismatchCase& c = GetParam();
  Card(0, kCard, card::kTypeA12);
  for (const auto& [offset, times] : c.garbled) driver.Garble(kCard, offset, times);
  EXPECT_EQ(LoadFirmware(runtime, host, 0), 382);

  const auto writes = WritesPerOffset();
  // 382 distinct offsets means every byte of the A12 image was written at least once.
  ASSERT_EQ(writes.size(), 382u);
  for (const auto& [offset, n] : writes) {
    const auto expected = c.writes.find(offset);
    EXPECT_EQ(n, expected == c.writes.end() ? 1 : expected->second) << "offset " << offset;
  }
  EXPECT_TRUE(host.msgBoxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rule, LoaderMismatchTest,
    ::testing::Values(MismatchCase{"OnceThenVerifies", {{10, 1}}, {{10, 2}}},
                      MismatchCase{"Never", {{10, -1}}, {{10, 2}}},
                      MismatchCase{"TwoBytesNever", {{10, -1}, {20, -1}}, {{10, 2}, {20, 2}}},
                      // The repeat of 10 verifies, yet the counter stays: 11 is passed over.
                      MismatchCase{"CounterSurvivesAVerifiedRepeat", {{10, 1}, {11, 1}}, {{10, 2}}},
                      // Byte 0 is never written twice, and the next mismatch is passed over.
                      MismatchCase{"ByteZero", {{0, 1}, {5, 1}, {20, 1}}, {{20, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  int failingCall;  // from 1: the stop, then write and read of each byte
  std::uint8_t type;
  const char* message;
};

class LoaderFailureTest : public LoaderTest, public ::testing::WithParamInterface<FailureCase> {};

// On failure the loader shows one OK-only box with no title, returns 0 and never starts the card.
TEST_P(LoaderFailureTest, ReportsTheByteReachedAndReturnsZero) {
  const FailureCase& c = GetParam();
  Card(2, kCard, c.type);
  // failingCall 0 injects no driver error; the unknown-type case fails on its own.
  if (c.failingCall > 0) driver.failAt = {c.failingCall, 53};
  EXPECT_EQ(LoadFirmware(runtime, host, 2), 0);
  ASSERT_EQ(host.msgBoxes.size(), 1u);
  EXPECT_EQ(host.msgBoxes[0].prompt, c.message);
  EXPECT_EQ(host.msgBoxes[0].buttons, kMsgBoxOkOnly);
  EXPECT_FALSE(host.msgBoxes[0].title);
  EXPECT_TRUE(driver.callsOf("vbDMXStart").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, LoaderFailureTest,
    ::testing::Values(FailureCase{"DriverFailsAtOnce", 1, card::kTypeA12,
                                  "Fehler beim \xC3\x9C"
                                  "bertragen vom Betriebssystem f\xC3\xBCr Universe 2 am 0Byte"},
                      FailureCase{"WriteOfByte17", 2 + 2 * 17, card::kTypeA12,
                                  "Fehler beim \xC3\x9C"
                                  "bertragen vom Betriebssystem f\xC3\xBCr Universe 2 am 17Byte"},
                      FailureCase{"ReadOfByte17", 3 + 2 * 17, card::kTypeD2,
                                  "Fehler beim \xC3\x9C"
                                  "bertragen vom Betriebssystem f\xC3\xBCr Universe 2 am 17Byte"},
                      FailureCase{"UnknownCardType", 0, 7,
                                  "Fehler beim \xC3\x9C"
                                  "bertragen vom Betriebssystem f\xC3\xBCr Universe 2 am 0Byte"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoaderTest, WaitPumpsUntilTheClockHasAdvanced) {
  // The wait must end at least 0.1 after the start and overshoot by less than two pump steps;
  // 86399.95 puts that end past 86400 seconds.
  for (const double start : {1000.0, 86399.95}) {  // also across midnight
    host.now = start;
    host.pumps = 0;
    Wait(host, 0.1f);
    EXPECT_GE(host.now, start + 0.1);
    EXPECT_LT(host.now, start + 0.1 + 2 * host.pumpStep);
    EXPECT_GT(host.pumps, 0);
  }
}

// A zero wait returns before pumping even once.
TEST_F(LoaderTest, WaitOfZeroReturnsWithoutPumping) {
  Wait(host, 0);
  EXPECT_EQ(host.pumps, 0);
}

TEST_F(LoaderTest, WaitRunsEventsThatArrive) {
  bool ran = false;
  // The event falls halfway through the wait and runs because Wait pumps the host.
  host.ScheduleAt(host.now + 0.05, [&] { ran = true; });
  Wait(host, 0.1f);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace kepdmx::test
