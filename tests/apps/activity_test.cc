/*
 * Tests that Activities runs each due activity once per RunDue call and reschedules it to the time
 * its Step returns. An activity is dropped when its Step returns nothing or throws, and a throw is
 * reported as "name: message". A step that stops another activity removes and cancels it during
 * the same pass. Scripted logs each Step as "name@time" and each Cancel, so the expected log fixes
 * the order of calls.
 */
#include "activity.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dmxhost {
namespace {

// An activity whose steps are a script of what it returns or throws.
class Scripted final : public Activity {
 public:
  Scripted(std::string name, std::vector<std::string>& log,
           std::function<std::optional<double>(double)> step)
      : name_(std::move(name)), log_(log), step_(std::move(step)) {}
  std::string Describe() const override { return name_; }
  std::optional<double> Step(double now) override {
    log_.push_back(name_ + "@" + std::to_string(static_cast<int>(now)));
    return step_(now);
  }
  void Cancel() override { log_.push_back(name_ + " cancelled"); }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  std::function<std::optional<double>(double)> step_;
};

TEST(ActivitiesTest, RunsWhatIsDueOnceAndRemovesWhatFinishesFailsOrIsStopped) {
  std::vector<std::string> log;
  std::vector<std::string> failures;
  Activities a;
  auto report = [&](const std::string& f) { failures.push_back(f); };
  int stopFrom = 0;
  // Due at 1, then again at 3 and 5 because it returns now + 2.
  a.Start(std::make_unique<Scripted>("every2", log, [](double now) { return now + 2; }), 1);
  a.Start(std::make_unique<Scripted>("once", log, [](double) { return std::nullopt; }), 1);
  a.Start(std::make_unique<Scripted>(
              "fails", log,
              [](double) -> std::optional<double> { throw std::runtime_error("no card"); }),
          3);
  // A step that stops another activity (as a stop command run in its pump would).
  const int stopper = a.Start(std::make_unique<Scripted>("stopper", log,
                                                         [&](double now) -> std::optional<double> {
                                                           a.Stop(stopFrom);
                                                           return now + 10;
                                                         }),
                              5);
  // Set after every Start and before any RunDue; id 1 is every2's, as the expected "every2
  // cancelled" shows.
  stopFrom = 1;
  EXPECT_EQ(a.NextDue(), 1);
  a.RunDue(0, report);
  // Nothing is due before time 1.
  EXPECT_TRUE(log.empty());
  a.RunDue(1, report);
  EXPECT_EQ(a.NextDue(), 3);
  a.RunDue(3, report);
  a.RunDue(5, report);
  // every2 runs at 5 before stopper, so it is cancelled after its step; once and fails leave
  // without a Cancel.
  EXPECT_EQ(log, (std::vector<std::string>{"every2@1", "once@1", "every2@3", "fails@3", "every2@5",
                                           "stopper@5", "every2 cancelled"}));
  EXPECT_EQ(failures, std::vector<std::string>{"fails: no card"});
  ASSERT_EQ(a.running().size(), 1U);
  EXPECT_EQ(a.running()[0].id, stopper);
  // Stopping an id that is already gone returns false.
  EXPECT_FALSE(a.Stop(1));
  a.StopAll();
  EXPECT_TRUE(a.empty());
  // StopAll cancels whatever remains, here only the stopper.
  EXPECT_EQ(log.back(), "stopper cancelled");
}

}  // namespace
}  // namespace dmxhost
