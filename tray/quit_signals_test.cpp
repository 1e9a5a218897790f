/*
 * Exercises the whole signal path in one process: an inherited ignored SIGINT taken anyway, a
 * second Install refused, a SIGTERM raised before Watch kept, SIGPIPE ignored, both signals
 * reaching the watcher in order, and default disposition and reinstall once the object is
 * destroyed.
 */
#include "tray/quit_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

TEST(QuitSignals, SignalsReachTheWatcherOutsideTheHandlerEvenWhenTheyCameFirst) {
  // What a background job of a shell inherits.
  ::signal(SIGINT, SIG_IGN);
  auto installed = QuitSignals::Install();
  ASSERT_TRUE(installed) << installed.error().Message();
  EXPECT_FALSE(QuitSignals::Install()) << "one per process";

  ASSERT_EQ(::raise(SIGTERM), 0);  // before anyone watches: kept
  ASSERT_EQ(::raise(SIGPIPE), 0);  // ignored, not fatal
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> seen;
  (*installed)->Watch([&](int signal) {
    std::lock_guard lock(mu);
    seen.push_back(QuitSignals::Name(signal));
    changed.notify_all();
  });
  ASSERT_EQ(::raise(SIGINT), 0);
  std::unique_lock lock(mu);
  // raise runs the handler before it returns, so SIGTERM's byte sits in the pipe ahead of SIGINT's
  // and two names are enough to wait for.
  ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"SIGTERM", "SIGINT"}));
  lock.unlock();

  installed->reset();
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_DFL);
  EXPECT_TRUE(QuitSignals::Install()) << "installable again once the first is gone";
}

}  // namespace
}  // namespace quorvel
