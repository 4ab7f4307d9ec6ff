// The numbered history of frames per card universe: a reader that comes back
// gets every frame once and in order, or the count of those it missed.
#include "card/frame_history_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace kepdmx33 {
namespace {

Frame MakeFrame(std::int16_t address, int universe, std::uint8_t first) {
  Frame frame;
  frame.address = address;
  frame.universe = universe;
  frame.slotCount = 512;
  frame.slots[0] = first;
  return frame;
}

// The numbers and first slots of what Take hands over.
struct Taken {
  FrameHistorySink::Since since;
  std::vector<std::uint64_t> numbers;
  std::vector<int> firstSlots;
};

Taken TakeFrom(const FrameHistorySink& sink, std::int16_t address, int universe,
               std::uint64_t after, std::size_t max = 100) {
  Taken t;
  t.since = sink.Take(address, universe, after, max, [&](std::uint64_t number, const Frame& f) {
    t.numbers.push_back(number);
    t.firstSlots.push_back(f.slots[0]);
  });
  return t;
}

TEST(FrameHistorySink, NumbersEachUniversesFramesAndHandsOverThoseAfterANumber) {
  FrameHistorySink sink(8);
  EXPECT_EQ(TakeFrom(sink, 256, 0, 0).since.latest, 0u);
  for (std::uint8_t i = 1; i <= 5; ++i) sink.OnFrame(MakeFrame(256, 0, i));
  sink.OnFrame(MakeFrame(256, 1, 77));

  Taken all = TakeFrom(sink, 256, 0, 0);
  EXPECT_EQ(all.numbers, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(all.firstSlots, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(all.since.latest, 5u);
  EXPECT_EQ(all.since.lost, 0u);

  Taken rest = TakeFrom(sink, 256, 0, 3, 1);  // at most one
  EXPECT_EQ(rest.numbers, std::vector<std::uint64_t>{4});
  EXPECT_EQ(rest.since.taken, 1u);
  EXPECT_TRUE(TakeFrom(sink, 256, 0, 5).numbers.empty());
  EXPECT_TRUE(TakeFrom(sink, 256, 0, 99).numbers.empty());

  Taken second = TakeFrom(sink, 256, 1, 0);  // its own numbers
  EXPECT_EQ(second.numbers, std::vector<std::uint64_t>{1});
  EXPECT_EQ(second.firstSlots, std::vector<int>{77});
  EXPECT_EQ(TakeFrom(sink, 288, 0, 0).since.latest, 0u);
}

TEST(FrameHistorySink, AReaderThatFellBehindLearnsHowManyFramesItMissed) {
  FrameHistorySink sink(4);
  for (std::uint8_t i = 1; i <= 10; ++i) sink.OnFrame(MakeFrame(288, 0, i));
  Taken t = TakeFrom(sink, 288, 0, 2);
  EXPECT_EQ(t.since.lost, 4u);  // 3 .. 6 are gone
  EXPECT_EQ(t.numbers, (std::vector<std::uint64_t>{7, 8, 9, 10}));
  EXPECT_EQ(t.firstSlots, (std::vector<int>{7, 8, 9, 10}));
  EXPECT_EQ(TakeFrom(sink, 288, 0, 0).since.lost, 6u);
  EXPECT_EQ(TakeFrom(sink, 288, 0, 8).since.lost, 0u);
}

// Waiting for a reader, the sink only numbers the frames; once it keeps them
// the numbers go on, and those from before count as lost, as do those a small
// ring no longer holds.
TEST(FrameHistorySink, WaitingForAReaderItOnlyNumbersTheFrames) {
  FrameHistorySink sink(4, /*keepAtOnce=*/false);
  for (std::uint8_t i = 1; i <= 3; ++i) sink.OnFrame(MakeFrame(256, 0, i));
  Taken before = TakeFrom(sink, 256, 0, 0);
  EXPECT_TRUE(before.numbers.empty());
  EXPECT_EQ(before.since.latest, 3u);
  EXPECT_EQ(before.since.lost, 3u);

  sink.Keep();
  sink.OnFrame(MakeFrame(256, 1, 40));  // a universe first seen while keeping
  for (std::uint8_t i = 4; i <= 9; ++i) sink.OnFrame(MakeFrame(256, 0, i));
  Taken after = TakeFrom(sink, 256, 0, 0);
  EXPECT_EQ(after.numbers, (std::vector<std::uint64_t>{6, 7, 8, 9}));
  EXPECT_EQ(after.firstSlots, (std::vector<int>{6, 7, 8, 9}));
  EXPECT_EQ(after.since.lost, 5u);
  EXPECT_EQ(TakeFrom(sink, 256, 0, 7).numbers, (std::vector<std::uint64_t>{8, 9}));
  EXPECT_EQ(TakeFrom(sink, 256, 1, 0).firstSlots, std::vector<int>{40});
}

// A card's worker delivers while a reader takes: every frame once, in order.
// The worker keeps within half the depth of the reader, so nothing is lost
// however the threads are scheduled.
TEST(FrameHistorySink, AReaderKeepingUpGetsEveryFrameOnceInOrder) {
  constexpr std::uint64_t kFrames = 3000;
  constexpr std::size_t kDepth = 64;
  FrameHistorySink sink(kDepth);
  std::atomic<std::uint64_t> read{0};  // only a pace for the worker
  std::thread card([&] {
    for (std::uint64_t i = 0; i < kFrames; ++i) {
      while (i - read.load() > kDepth / 2) std::this_thread::yield();
      sink.OnFrame(MakeFrame(256, 0, static_cast<std::uint8_t>(i % 256)));
    }
  });
  std::vector<std::uint64_t> numbers;
  std::uint64_t lost = 0;
  while (read.load() < kFrames) {
    const Taken t = TakeFrom(sink, 256, 0, read.load(), 16);
    lost += t.since.lost;
    for (std::size_t k = 0; k < t.numbers.size(); ++k) {
      ASSERT_EQ(t.firstSlots[k], static_cast<int>((t.numbers[k] - 1) % 256));
      numbers.push_back(t.numbers[k]);
    }
    if (!t.numbers.empty()) read.store(t.numbers.back());
  }
  card.join();
  EXPECT_EQ(lost, 0u);
  ASSERT_EQ(numbers.size(), kFrames);
  for (std::size_t k = 0; k < numbers.size(); ++k) ASSERT_EQ(numbers[k], k + 1);
}

}  // namespace
}  // namespace kepdmx33
