// The web console's pieces that need no browser: the --http address, the
// token rule, the live events a browser is sent, and the hand-over of requests
// to the host's thread. The page itself is tested in chromium
// (dmxhost_web_test.py).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "host_error.h"
#include "web_live.h"
#include "web_queue.h"
#include "web_server.h"

namespace {

using dmxhost::LiveSnapshot;
using dmxhost::WebReply;

TEST(DmxhostWebConsoleTest, ParsesListenAddresses) {
  const struct {
    const char* text;
    const char* address;
    int port;
  } good[] = {{"8080", "127.0.0.1", 8080},   {"0.0.0.0:80", "0.0.0.0", 80},
              {"[::1]:8080", "::1", 8080},   {"localhost:1", "127.0.0.1", 1},
              {"10.0.0.5:0", "10.0.0.5", 0}, {"127.0.0.1:65535", "127.0.0.1", 65535}};
  for (const auto& c : good) {
    const dmxhost::WebListen listen = dmxhost::ParseListen(c.text);
    EXPECT_EQ(listen.address, c.address) << c.text;
    EXPECT_EQ(listen.port, c.port) << c.text;
  }
  // Refused: an empty text, a host name other than localhost, ports above 65535 or below 0, a
  // missing or non-numeric port, no colon after the bracket, and an octet above 255.
  for (const char* bad : {"", "nowhere:80", "70000", "1.2.3.4:", "[::1]8080", "1.2.3.4:8x",
                          "999.1.1.1:80", "-1", "127.0.0.1:123456"}) {
    EXPECT_THROW(dmxhost::ParseListen(bad), dmxhost::HostError) << bad;
  }
}

TEST(DmxhostWebConsoleTest, OnlyLoopbackGoesWithoutToken) {
  for (const char* loopback : {"127.0.0.1", "127.255.0.9", "::1"}) {
    EXPECT_TRUE(dmxhost::IsLoopback(loopback)) << loopback;
  }
  for (const char* other : {"0.0.0.0", "10.0.0.1", "128.0.0.1", "::", "::ffff:127.0.0.1"}) {
    EXPECT_FALSE(dmxhost::IsLoopback(other)) << other;
  }
}

TEST(DmxhostWebConsoleTest, TokenByCookieOrBearer) {
  const std::string token = dmxhost::NewToken();
  // A token is 32 characters long, and two calls give different tokens.
  ASSERT_EQ(token.size(), 32u);
  EXPECT_NE(token, dmxhost::NewToken());
  EXPECT_TRUE(dmxhost::CarriesToken(token, "dmxhost_token=" + token, ""));
  // The cookie can be anywhere among other cookies separated by "; ", but its name must be
  // dmxhost_token and its value must match exactly: one character short or one extra is refused.
  EXPECT_TRUE(dmxhost::CarriesToken(token, "a=b; dmxhost_token=" + token + "; c=d", ""));
  EXPECT_TRUE(dmxhost::CarriesToken(token, "", "Bearer " + token));
  EXPECT_FALSE(dmxhost::CarriesToken(token, "", ""));
  EXPECT_FALSE(dmxhost::CarriesToken(token, "other=" + token, ""));
  EXPECT_FALSE(dmxhost::CarriesToken(token, "dmxhost_token=" + token.substr(1), ""));
  EXPECT_FALSE(dmxhost::CarriesToken(token, "dmxhost_token=" + token + "0", ""));
  // The Authorization value must use the Bearer scheme and carry the token; Basic, or Bearer with
  // nothing after it, is refused.
  EXPECT_FALSE(dmxhost::CarriesToken(token, "", "Basic " + token));
  EXPECT_FALSE(dmxhost::CarriesToken(token, "", "Bearer "));
}

// The events as (name, data) pairs.
std::vector<std::pair<std::string, nlohmann::json>> Events(const std::string& text) {
  // Each event is a block "event: NAME\ndata: JSON" ending in a blank line; substr(7) skips
  // "event: " and newline + 7 skips "\ndata: ".
  std::vector<std::pair<std::string, nlohmann::json>> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find("\n\n", at);
    const std::string block = text.substr(at, end - at);
    const auto newline = block.find('\n');
    out.emplace_back(block.substr(7, newline - 7),
                     nlohmann::json::parse(block.substr(newline + 7)));
    // The next block starts just past the two newlines that ended this one.
    at = end + 2;
  }
  return out;
}

TEST(DmxhostWebConsoleTest, LiveEventsSendOnlyWhatChanged) {
  LiveSnapshot first;
  // Two universes both numbered 0, the first output and the second input, each with default
  // levels.
  first.universes = {{0, false, {}}, {0, true, {}}};
  first.status = R"({"window":null})";
  // With no earlier snapshot, every universe is sent whole as a levels event of 512 values, and
  // then the status is sent.
  auto events = Events(dmxhost::LiveEvents(nullptr, first));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first, "levels");
  EXPECT_EQ(events[0].second["direction"], "out");
  EXPECT_EQ(events[0].second["levels"].size(), 512u);
  EXPECT_EQ(events[1].second["direction"], "in");
  EXPECT_EQ(events[2].first, "status");

  // A snapshot equal to the last one produces no events at all.
  EXPECT_EQ(dmxhost::LiveEvents(&first, first), "");

  LiveSnapshot next = first;
  // Index 20 is sent under the one-based key "21", and only that slot is in its event.
  next.universes[1].levels[20] = 99;         // slot 21 in
  next.universes.push_back({3, false, {}});  // a universe that came with a card
  events = Events(dmxhost::LiveEvents(&first, next));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].second,
            (nlohmann::json{{"universe", 0}, {"direction", "in"}, {"slots", {{"21", 99}}}}));
  EXPECT_EQ(events[1].second["universe"], 3);
  // A universe not in the earlier snapshot is sent with all its levels, not as changed slots.
  EXPECT_TRUE(events[1].second.contains("levels"));

  LiveSnapshot status = first;
  status.status = R"({"window":{"caption":"x"}})";
  events = Events(dmxhost::LiveEvents(&first, status));
  // When only the status differs, the single event is the status event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "status");
}

// A changing request waits while another runs on the host's thread (inside
// its event pump); a read runs there at once.
TEST(DmxhostWebConsoleTest, QueueRunsOnlyReadsInsideAnotherRequest) {
  dmxhost::WebQueue queue;
  constexpr auto kLong = std::chrono::seconds(20);
  // These flags are atomic because other threads set them while this thread and the outer thread
  // read them.
  std::atomic<bool> readRan{false}, changeRan{false}, outerDone{false};
  // This starts true, so the last check passes only if the outer request really saw the change not
  // yet run.
  bool changeRanInside = true;
  std::thread change, read;
  // The outer changing request runs when this test's thread calls Serve below, and it serves the
  // queue again from inside itself.
  std::thread outer([&] {
    const WebReply reply = queue.Call(
        [&] {
          // Runs on the host's thread (this test's), like a call into the
          // control that pumps events: the queue is served inside it.
          change = std::thread([&] {
            queue.Call(
                [&] {
                  changeRan = true;
                  return WebReply{};
                },
                false, kLong);
          });
          read = std::thread([&] {
            // The 20 ms sleep makes the read arrive after the change is already waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // after the change
            queue.Call(
                [&] {
                  readRan = true;
                  return WebReply{};
                },
                true, kLong);
          });
          const auto deadline = std::chrono::steady_clock::now() + kLong;
          // A Serve nested in the outer request runs the read but leaves the waiting change alone;
          // the loop stops when the read has run or after 20 s.
          while (!readRan && std::chrono::steady_clock::now() < deadline) {
            queue.Serve();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          changeRanInside = changeRan.load();
          return WebReply{200, "outer"};
        },
        false, kLong);
    EXPECT_EQ(reply.body, "outer");
    outerDone = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  // Once the outer request returns, the change can run on this thread; the loop waits for both, or
  // for the 20 s limit.
  while ((!changeRan || !outerDone) && std::chrono::steady_clock::now() < deadline) {
    queue.Serve();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  outer.join();
  change.join();
  read.join();
  EXPECT_TRUE(readRan);
  EXPECT_TRUE(changeRan);
  EXPECT_FALSE(changeRanInside);
}

TEST(DmxhostWebConsoleTest, ClosedQueueAnswersWhatWaits) {
  dmxhost::WebQueue queue;
  std::thread caller([&] {
    // Nobody serves this queue, so the call can only end by timeout or by Close.
    const WebReply reply = queue.Call(
        [] {
          return WebReply{200, "ran"};
        },
        false, std::chrono::seconds(20));
    EXPECT_EQ(reply.status, 503);
  });
  // The 50 ms pause gives the caller time to be waiting in the queue before it is closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Close answers the waiting call with 503 without running its function.
  queue.Close();
  caller.join();
  // A call made after Close gets 503 as well, read or not.
  EXPECT_EQ(queue.Call([] { return WebReply{}; }, true, std::chrono::seconds(1)).status, 503);
}

}  // namespace
