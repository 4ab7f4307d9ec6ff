#include <optional>
#include <thread>

#include "refresh/refresh_fixture.h"

namespace kepdmx::test {
namespace {

// Calls of Send with arguments outside the accepted ranges change nothing.
struct RejectedSend {
  int universe, channel;
  std::optional<int> error;  // nullopt: returns 0 quietly
};

class SendRejectTest : public RefreshTest, public ::testing::WithParamInterface<RejectedSend> {};

TEST_P(SendRejectTest, ChangesNothing) {
  const RejectedSend c = GetParam();
  Place(0, card::kTypeA12, 256);
  dmx.Softrepeat(kFalse);  // direct mode: no card access either
  driver.clearCalls();
  const auto u = static_cast<std::uint8_t>(c.universe);
  const auto ch = static_cast<std::int16_t>(c.channel);
  if (c.error) {
    EXPECT_EQ(ErrorNumberOf([&] { dmx.Send(u, ch, 7); }), *c.error);
  } else {
    EXPECT_EQ(dmx.Send(u, ch, 7), 0);
  }
  EXPECT_TRUE(driver.calls().empty());
  for (int v = 0; v < kUniverses; ++v) {
    EXPECT_EQ(m().buffers.SendRequested[v], 0);
    EXPECT_EQ(m().buffers.OutputDirty[v], 0);
  }
  for (const auto& level : m().buffers.OutputBuffer) EXPECT_EQ(level, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SendRejectTest,
                         ::testing::Values(RejectedSend{0, 512, std::nullopt},
                                           RejectedSend{16, 512, std::nullopt},
                                           RejectedSend{16, 0, errc::kSubscriptOutOfRange},
                                           RejectedSend{0, -1, errc::kSubscriptOutOfRange},
                                           RejectedSend{255, -32768, errc::kSubscriptOutOfRange}));

TEST_F(RefreshTest, SendStoresTheLevelAndMarksTheUniverse) {
  EXPECT_EQ(dmx.Send(3, 10, 200), 200);
  EXPECT_EQ(Out(10, 3), 200);
  EXPECT_EQ(m().buffers.OutputDirty[3], 1);
  EXPECT_EQ(m().buffers.SendRequested[3], 1);
  EXPECT_EQ(dmx.Send(3, 10), 0);  // no level given: 0
  EXPECT_EQ(Out(10, 3), 0);
  EXPECT_TRUE(driver.calls().empty());  // software repeat: buffers only
}

// Direct mode: a dual card on universes 0 and 1, a single card on 2.
struct DirectSend {
  int universe, channel;
  std::vector<DriverCall> calls;
  std::vector<int> marked;
};

class DirectSendTest : public RefreshTest, public ::testing::WithParamInterface<DirectSend> {};

TEST_P(DirectSendTest, WritesTheCardAtOnce) {
  const DirectSend c = GetParam();
  Place(0, card::kTypeD2, 256);
  Place(2, card::kTypeA12, 288);
  dmx.Softrepeat(kFalse);
  driver.clearCalls();
  EXPECT_EQ(
      dmx.Send(static_cast<std::uint8_t>(c.universe), static_cast<std::int16_t>(c.channel), 9), 9);
  EXPECT_EQ(driver.calls(), c.calls);
  std::vector<int> marked;
  for (int u = 0; u < kUniverses; ++u) {
    if (m().buffers.OutputDirty[u]) marked.push_back(u);
  }
  EXPECT_EQ(marked, c.marked);
  EXPECT_EQ(Out(c.channel, c.universe), 9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectSendTest,
    ::testing::Values(DirectSend{0, 5, {Write(256, 0x405, 9)}, {0}},
                      DirectSend{1, 5, {Write(256, 0x605, 9)}, {0, 1}},  // second universe
                      DirectSend{2, 511, {Write(288, 0x5FF, 9)}, {2}},
                      // No card: buffers only. Unused entries share address 0, so
                      // universe 5 counts as the second universe of 4.
                      DirectSend{5, 0, {}, {4, 5}}));

TEST_F(RefreshTest, FirstReceiveOnlyEnablesReceiving) {
  m().buffers.InputBuffer[LevelIndex(7, 2)] = 99;
  EXPECT_EQ(dmx.Receive(2, 7), 0);
  EXPECT_EQ(m().buffers.ReceiveEnabled[2], 1);
  EXPECT_EQ(dmx.Receive(2, 7), 99);

  EXPECT_EQ(dmx.Receive(0, 600), 0);  // out of range: not even enabling
  EXPECT_EQ(m().buffers.ReceiveEnabled[0], 0);
  m().buffers.InputBuffer[LevelIndex(0, 0)] = 12;
  EXPECT_EQ(dmx.Receive(), 0);  // universe 0, channel 0; enables
  EXPECT_EQ(dmx.Receive(), 12);

  // The enabling call does not look at the channel; later calls do.
  EXPECT_EQ(dmx.Receive(4, -1), 0);
  EXPECT_EQ(ErrorNumberOf([&] { dmx.Receive(4, -1); }), errc::kSubscriptOutOfRange);
  EXPECT_EQ(ErrorNumberOf([&] { dmx.Receive(16, 0); }), errc::kSubscriptOutOfRange);
  EXPECT_EQ(m().buffers.ReceiveEnabled[15], 0);
}

TEST_F(RefreshTest, ReceiveOnADualCardsSecondUniverseEnablesTheFirst) {
  Place(0, card::kTypeD2, 256);
  m().buffers.InputBuffer[LevelIndex(0, 0)] = 5;
  EXPECT_EQ(dmx.Receive(1, 0), 0);
  EXPECT_EQ(m().buffers.ReceiveEnabled[0], 1);
  EXPECT_EQ(dmx.Receive(0, 0), 5);  // already enabled
}

TEST_F(RefreshTest, DirectReceiveReadsTheCard) {
  Place(0, card::kTypeD2, 256);
  dmx.Softrepeat(kFalse);
  driver.at(256, 0x807) = 44;
  driver.at(256, 0xC07) = 33;
  dmx.Receive(0, 0);
  dmx.Receive(1, 0);
  driver.clearCalls();
  EXPECT_EQ(dmx.Receive(0, 7), 44);
  EXPECT_EQ(dmx.Receive(1, 7), 33);
  EXPECT_EQ(driver.calls(), (Calls().Add(Read(256, 0x807)).Add(Read(256, 0xC07))));
  driver.readOverride[{256, 0x808}] = 300;
  EXPECT_EQ(ErrorNumberOf([&] { dmx.Receive(0, 8); }), errc::kOverflow);
  EXPECT_EQ(In(7, 0), 0);  // the buffers are not touched
}

// A tick that comes while a direct Send writes the card finds the card held
// and leaves it alone.
TEST_F(RefreshTest, DirectSendHoldsTheCardForItsWrite) {
  Place(0, card::kTypeA12, 256);
  dmx.Softrepeat(kFalse);
  driver.OnceAt(0x40A, [this] { std::thread([this] { Tick(); }).join(); });
  dmx.Send(0, 10, 1);
  EXPECT_EQ(m().tickDiagnostics.skippedBusyCards, 1u);
  EXPECT_TRUE(driver.callsOf("vbDMXStop").empty());
}

}  // namespace
}  // namespace kepdmx::test
