// The tray's requests from the GUI and the launchers: callers never wait, a burst costs bounded
// threads and memory, and closing leaves no handler running.

#include "internal/shell/tray_request_queue.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/plainlog/plainlog.h"
#include "lib/testsupport/eventually.h"
#include "lib/testsupport/journal.h"

namespace quorvel::shell {
namespace {

using test::Eventually;
using test::Journal;

// The plain log in a file of the test's own, readable while lines are still being written.
class PlainLog {
 public:
  PlainLog() : file_(std::tmpfile()) { plainlog::SetOutputForTesting(file_); }
  ~PlainLog() {
    plainlog::SetOutputForTesting(nullptr);
    std::fclose(file_);
  }
  PlainLog(const PlainLog&) = delete;
  PlainLog& operator=(const PlainLog&) = delete;

  bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
  // The sum of the drops that "room again" lines reported.
  std::size_t DroppedReported() const {
    static const std::string kRoom = "event handler queue has room again after dropping ";
    const std::string all = Text();
    std::size_t dropped = 0;
    for (auto at = all.find(kRoom); at != std::string::npos; at = all.find(kRoom, at + 1)) {
      dropped += std::stoul(all.substr(at + kRoom.size()));
    }
    return dropped;
  }

 private:
  std::string Text() const {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::pread(::fileno(file_), buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

  std::FILE* file_;
};

// The kernel's id of the calling thread, which /proc lists while the thread lives.
pid_t ThreadId() { return static_cast<pid_t>(::gettid()); }
bool ThreadLives(pid_t tid) { return ::access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0; }

int ThreadCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

// Lets handlers block until the test opens it, and records how many were inside at once.
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(mutex_);
    peak_ = std::max(peak_, ++inside_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --inside_;
  }
  bool WaitEntered(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, test::kPatience, [&] { return entered_ >= count; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int Peak() {
    std::lock_guard lock(mutex_);
    return peak_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0, peak_ = 0, entered_ = 0;
  bool open_ = false;
};

TEST(TrayRequestQueue, CallersNeverWaitAndOnlyAServedQueueHandles) {
  Journal journal;
  std::promise<void> returned;
  const std::shared_future<void> callers_returned = returned.get_future().share();
  std::mutex threads_mutex;
  std::set<std::thread::id> threads;
  const auto note = [&](std::string line) {
    // A caller that waited for its handler would not have returned yet.
    if (callers_returned.wait_for(test::kPatience) != std::future_status::ready) line += " before the caller returned";
    std::lock_guard lock(threads_mutex);
    threads.insert(std::this_thread::get_id());
    journal.Add(std::move(line));
  };
  TrayRequestQueue queue;
  queue.RefreshResources();
  queue.AddOrganization("before serving");

  queue.Serve({.refresh_resources = [&] { note("refresh"); },
               .add_organization = [&](const std::string& payload) { note("add " + payload); }});
  queue.Serve({.refresh_resources = [&] { journal.Add("second handlers"); }, .add_organization = {}});
  queue.AddOrganization(R"({"Token":"t","OrgSubdomain":"acme"})");
  queue.RefreshResources();
  returned.set_value();

  ASSERT_TRUE(journal.WaitForSize(2));
  queue.Close();
  // Closed, the queue has no thread left to run anything asked now.
  queue.RefreshResources();
  queue.AddOrganization("after closing");
  std::vector<std::string> lines = journal.Lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{R"(add {"Token":"t","OrgSubdomain":"acme"})", "refresh"}));
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST(TrayRequestQueue, HandlersMayAskAgainAndAFailureStaysInItsHandler) {
  Journal journal;
  TrayRequestQueue queue;
  queue.Serve({.refresh_resources = [&] { journal.Add("refresh"); },
               .add_organization =
                   [&](const std::string& payload) {
                     if (payload == "fails") throw std::runtime_error("handler failed");
                     queue.RefreshResources();
                   }});
  queue.AddOrganization("fails");
  queue.AddOrganization("asks for a refresh");
  ASSERT_TRUE(journal.WaitForSize(1));
  EXPECT_EQ(journal.Lines(), std::vector<std::string>{"refresh"});
}

TEST(TrayRequestQueue, ConcurrentCallersLoseNothingWhileThreadsComeAndGo) {
  constexpr int kCallers = 4;
  constexpr int kEach = 50;
  std::atomic<int> handled{0};
  TrayRequestQueue queue({.workers = 4, .queued = kCallers * kEach});
  queue.Serve({.refresh_resources = {}, .add_organization = [&](const std::string&) { ++handled; }});
  {
    std::vector<std::jthread> callers;
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) queue.AddOrganization("{}");
      });
    }
  }
  EXPECT_TRUE(Eventually([&] { return handled.load() == kCallers * kEach; })) << handled.load();
}

TEST(TrayRequestQueue, ABurstMergesRefreshesBoundsThreadsAndQueueAndLeavesNoThreadBehind) {
  PlainLog log;
  Gate refresh_gate, add_gate;
  Journal refreshes, adds;
  std::mutex tids_mutex;
  std::set<pid_t> tids;
  const auto seen = [&] {
    std::lock_guard lock(tids_mutex);
    tids.insert(ThreadId());
  };
  TrayRequestQueue queue({.workers = 3, .queued = 10});
  queue.Serve({.refresh_resources =
                   [&] {
                     seen();
                     refresh_gate.Pass();
                     refreshes.Add("refresh");
                   },
               .add_organization =
                   [&](const std::string& payload) {
                     seen();
                     add_gate.Pass();
                     adds.Add(payload);
                   }});
  const int threads_before = ThreadCount();

  queue.RefreshResources();
  ASSERT_TRUE(refresh_gate.WaitEntered(1));
  for (int i = 0; i < 2000; ++i) {
    queue.RefreshResources();
    queue.AddOrganization("add " + std::to_string(i));
  }
  // One refresh runs and the rest merged into one waiting; two threads took additions, ten wait
  // and the others were dropped.
  ASSERT_TRUE(add_gate.WaitEntered(2));
  // A sanitizer's runtime may start a thread of its own beside the workers.
  EXPECT_LE(ThreadCount() - threads_before, 3 + 2);
  EXPECT_TRUE(log.Contains("event handler queue full: dropping handler calls, starting with one for add_organization"));

  refresh_gate.Open();
  add_gate.Open();
  ASSERT_TRUE(refreshes.WaitForSize(2));
  ASSERT_TRUE(adds.WaitForSize(10));
  // A thread that took its addition only after the queue had filled leaves one place unused.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(tids_mutex);
    return std::none_of(tids.begin(), tids.end(), ThreadLives);
  })) << "threads stay after the work is done";
  const std::size_t handled = adds.Size();
  EXPECT_GE(handled, 10u);
  EXPECT_LE(handled, 12u);
  EXPECT_EQ(refreshes.Size(), 2u);
  EXPECT_EQ(refresh_gate.Peak(), 1);
  EXPECT_LE(add_gate.Peak(), 3);
  EXPECT_LE(tids.size(), 3u);

  // Once the burst is over, requests are handled again and the drops are counted.
  queue.AddOrganization("after");
  queue.RefreshResources();
  ASSERT_TRUE(adds.WaitForSize(handled + 1));
  ASSERT_TRUE(refreshes.WaitForSize(3));
  // The queue may have had room for a moment during the burst: each report counts its own drops.
  EXPECT_EQ(log.DroppedReported(), 2000 - handled);
}

TEST(TrayRequestQueue, CloseWaitsForTheRunningHandlerDropsTheRestAndNothingRunsAfter) {
  PlainLog log;
  Journal journal;
  Gate gate;
  TrayRequestQueue queue({.workers = 1, .queued = 10});
  queue.Serve({.refresh_resources = [&] { journal.Add("refresh"); },
               .add_organization =
                   [&](const std::string& payload) {
                     gate.Pass();
                     queue.RefreshResources();  // asked while the queue closes: dropped
                     journal.Add("added " + payload);
                   }});
  for (int i = 0; i < 5; ++i) queue.AddOrganization(std::to_string(i));
  ASSERT_TRUE(gate.WaitEntered(1));

  std::jthread closer([&] {
    queue.Close();
    journal.Add("closed");
  });
  ASSERT_TRUE(Eventually([&] { return log.Contains("event bus stopping: 4 handler calls not started are dropped"); }));
  gate.Open();
  closer.join();
  EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"added 0", "closed"}));
}

TEST(TrayRequestQueue, CallerCarriesOnWhenNoThreadCanStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take a user whose thread count can be capped";
  TrayRequestQueue queue;
  queue.Serve({.refresh_resources = [] {}, .add_organization = [](const std::string&) {}});
  // In a child of its own, as a user allowed no process beyond itself: every thread start fails.
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit one{.rlim_cur = 1, .rlim_max = 1};
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(10);
    bool started = true;
    try {
      std::thread([] {}).join();
    } catch (const std::system_error&) {
      started = false;
    }
    if (started) ::_exit(11);  // the cap did not hold: nothing to show
    queue.RefreshResources();
    queue.AddOrganization("{}");
    ::_exit(0);  // skips the leak checker, which needs a thread of its own
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the caller was brought down by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 11) GTEST_SKIP() << "thread starts are not limited here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quorvel::shell
