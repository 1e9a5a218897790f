// The command lane: who waits, who is dropped, and that nothing runs beside a command.

#include "internal/shell/command_lane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <semaphore>
#include <set>

#include "lib/testsupport/eventually.h"
#include "lib/testsupport/journal.h"

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;
using Outcome = CommandLane::Outcome;
using Wait = CommandLane::Wait;
using test::Eventually;
using test::Journal;

// A command that holds the lane until released, and says when it started.
struct Held {
  // Starts at zero, so the command blocks in acquire until the test calls release().
  std::binary_semaphore release{0};
  // Set before blocking, so polling it tells the test that the command has started and is now
  // holding the lane.
  std::atomic<bool> started{false};
  CommandLane::Command Command(Journal& journal, std::string line) {
    return [this, &journal, line = std::move(line)] {
      started = true;
      release.acquire();
      // The line is written only after release, so the journal records the order in which commands
      // ended.
      journal.Add(line);
    };
  }
};

CommandLane::Command Line(Journal& journal, std::string line) {
  return [&journal, line = std::move(line)] { journal.Add(line); };
}

TEST(CommandLane, AUsersClickIsDroppedWhileACommandRunsOrWaitsButWaitsBehindACheck) {
  Journal journal;
  CommandLane lane;
  EXPECT_TRUE(lane.Offer(Line(journal, "first click")));
  // Offer does not wait, so the test polls until the click has run.
  ASSERT_TRUE(Eventually([&] { return journal.Size() == 1; }));

  Held command;
  auto running = std::async(std::launch::async, [&] { return lane.Run(command.Command(journal, "command"), {}); });
  ASSERT_TRUE(Eventually([&] { return command.started.load(); }));
  // The click is refused outright and never reaches the journal.
  EXPECT_FALSE(lane.Offer(Line(journal, "dropped click")));
  command.release.release();
  EXPECT_EQ(running.get(), Outcome::kDone);

  Held check;
  // The check runs on the async thread, which holds the lane until the test releases it.
  auto checking = std::async(std::launch::async, [&] { return lane.RunUnlessBusy(check.Command(journal, "check")); });
  ASSERT_TRUE(Eventually([&] { return check.started.load(); }));
  // Accepted rather than dropped: it queues, and serve starts it only after the check clears
  // checking_thread_.
  EXPECT_TRUE(lane.Offer(Line(journal, "click after the check")));
  check.release.release();
  EXPECT_EQ(checking.get(), Outcome::kDone);
  ASSERT_TRUE(Eventually([&] { return journal.Size() == 4; }));
  // "check" is written before "click after the check" because the click cannot start until the
  // check has ended.
  EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"first click", "command", "check", "click after the check"}));
}

TEST(CommandLane, ProgramCommandsQueueInOrderAndACheckGivesWayToThem) {
  Journal journal;
  CommandLane lane;
  Held first;
  auto running = std::async(std::launch::async, [&] { return lane.Run(first.Command(journal, "first"), {}); });
  ASSERT_TRUE(Eventually([&] { return first.started.load(); }));
  auto second = std::async(std::launch::async, [&] { return lane.Run(Line(journal, "second"), {}); });
  // "first" runs and "second" waits, so the check returns kNotRun at once and never runs.
  EXPECT_EQ(lane.RunUnlessBusy(Line(journal, "skipped check")), Outcome::kNotRun);
  // Started, not ended: the caller goes on while the command runs.
  auto started =
      std::async(std::launch::async, [&] { return lane.Run(Line(journal, "third"), {}, Wait::kUntilStarted); });
  first.release.release();
  EXPECT_EQ(running.get(), Outcome::kDone);
  EXPECT_EQ(second.get(), Outcome::kDone);
  EXPECT_EQ(started.get(), Outcome::kDone);
  ASSERT_TRUE(Eventually([&] { return journal.Size() == 3; }));
  const auto lines = journal.Lines();
  EXPECT_EQ(lines.front(), "first");
  // "second" and "third" reach the queue from separate threads in no fixed order, so only their
  // set is compared.
  EXPECT_EQ((std::set<std::string>{lines[1], lines[2]}), (std::set<std::string>{"second", "third"}));
}

TEST(CommandLane, BoundsStopsAndCloseReleaseEveryWaiter) {
  Journal journal;
  CommandLane lane;
  Held slow;
  auto timedOut = std::async(std::launch::async,
                             [&] { return lane.Run(slow.Command(journal, "slow"), {}, Wait::kUntilEnded, 50ms); });
  ASSERT_TRUE(Eventually([&] { return slow.started.load(); }));
  // The caller gets kTimedOut, but "slow" keeps holding the lane.
  EXPECT_EQ(timedOut.get(), Outcome::kTimedOut);

  std::stop_source stop;
  auto withdrawn =
      std::async(std::launch::async, [&] { return lane.Run(Line(journal, "withdrawn"), stop.get_token()); });
  auto dropped = std::async(std::launch::async, [&] { return lane.Run(Line(journal, "dropped"), {}); });
  // The test gives both callers time to queue; nothing else here ensures they are waiting.
  std::this_thread::sleep_for(20ms);  // both waiting behind the slow one
  stop.request_stop();
  // The stopped caller takes its own job back out of the queue.
  EXPECT_EQ(withdrawn.get(), Outcome::kNotRun);
  lane.Close();
  // Close marks the remaining queued job as dropped and wakes its caller with kNotRun.
  EXPECT_EQ(dropped.get(), Outcome::kNotRun);
  EXPECT_FALSE(lane.Offer(Line(journal, "after close")));
  // After Close, Run returns kNotRun at once without queueing.
  EXPECT_EQ(lane.Run(Line(journal, "after close"), {}), Outcome::kNotRun);
  slow.release.release();
  // "slow" was released just before, so the join returns once it ends.
  lane.CloseAndWait();
  // Of everything asked for, only "slow" ran.
  EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"slow"}));
}

TEST(CommandLane, ACommandAskingForAnotherRunsItInPlace) {
  Journal journal;
  CommandLane lane;
  EXPECT_EQ(lane.Run(
                [&] {
                  journal.Add("outer");
                  // Runs in place on the lane thread and finishes before the outer command goes
                  // on.
                  EXPECT_EQ(lane.Run(Line(journal, "inner"), {}), Outcome::kDone);
                  // Offer refuses a click from the lane thread instead of running it.
                  EXPECT_FALSE(lane.Offer(Line(journal, "click from inside")));
                },
                {}),
            Outcome::kDone);
  EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"outer", "inner"}));
}

}  // namespace
}  // namespace quorvel::shell
