#include "internal/eventbus/eventbus.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvel::eventbus {
namespace {

using namespace std::chrono_literals;

// Collects what handlers saw; waits with a bound so a broken bus fails instead of hanging.
class Inbox {
 public:
  void Add(const Event& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    threads_.insert(std::this_thread::get_id());
    changed_.notify_all();
  }
  bool WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return events_.size() >= count; });
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  std::vector<Event> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::set<std::thread::id> Threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::set<std::thread::id> threads_;
};

// Gives detached handler threads time to run when the test checks that nothing arrives.
void Settle() { std::this_thread::sleep_for(100ms); }

TEST(EventBusTest, EveryHandlerGetsItsOwnCopyOnAThreadOfItsOwn) {
  EventBus bus;
  Inbox first, second;
  bus.Subscribe(kRefreshResources, [&](Event e) { first.Add(e); });
  bus.Subscribe(kRefreshResources, [&](Event e) {
    e.Name = "changed by the second handler";
    second.Add(e);
  });

  bus.Publish({kRefreshResources, "from-gui", {}});
  bus.Publish({kAddOrganization, "other type", std::string("{}")});
  bus.Publish({kRefreshResources, "", {}});

  ASSERT_TRUE(first.WaitFor(2));
  ASSERT_TRUE(second.WaitFor(2));
  std::multiset<std::string> names;
  for (const Event& e : first.Events()) names.insert(e.Name);
  EXPECT_EQ(names, (std::multiset<std::string>{"from-gui", ""}));
  EXPECT_FALSE(first.Threads().contains(std::this_thread::get_id()));
  Settle();
  EXPECT_EQ(first.Count(), 2u);
}

TEST(EventBusTest, PayloadTravelsWithTheEvent) {
  EventBus bus;
  Inbox inbox;
  bus.Subscribe(kAddOrganization, [&](Event e) { inbox.Add(e); });
  bus.Publish({kAddOrganization, "add", std::string(R"({"token":"t","orgsubdomain":"acme"})")});
  ASSERT_TRUE(inbox.WaitFor(1));
  Event got = inbox.Events()[0];
  ASSERT_EQ(got.Payload.type(), typeid(std::string));
  EXPECT_EQ(std::any_cast<std::string>(got.Payload), R"({"token":"t","orgsubdomain":"acme"})");
}

TEST(EventBusTest, PublishNeverWaitsForAHandler) {
  EventBus bus;
  std::latch release(1);
  Inbox inbox;
  bus.Subscribe(kRefreshResources, [&](Event e) {
    release.wait();  // blocks until the publisher has returned
    inbox.Add(e);
  });
  bus.Publish({kRefreshResources, "", {}});
  release.count_down();
  EXPECT_TRUE(inbox.WaitFor(1));
}

TEST(EventBusTest, NoSubscribersLateSubscribersAndUnsubscribeReachNobody) {
  EventBus bus;
  bus.Publish({kRefreshResources, "nobody listens", {}});
  bus.Unsubscribe(kAddOrganization);  // no handlers: no effect

  Inbox late;
  bus.Subscribe(kRefreshResources, [&](Event e) { late.Add(e); });
  Settle();
  EXPECT_EQ(late.Count(), 0u);  // subscribed after that Publish returned

  bus.Unsubscribe(kRefreshResources);
  bus.Publish({kRefreshResources, "after unsubscribe", {}});
  Settle();
  EXPECT_EQ(late.Count(), 0u);

  bus.Subscribe(kRefreshResources, [&](Event e) { late.Add(e); });
  bus.Publish({kRefreshResources, "subscribed again", {}});
  ASSERT_TRUE(late.WaitFor(1));
  EXPECT_EQ(late.Events()[0].Name, "subscribed again");
}

TEST(EventBusTest, HandlersMayPublishAndSubscribeAndAFailureStaysInItsHandler) {
  EventBus bus;
  Inbox inbox;
  bus.Subscribe(kAddOrganization, [&](Event) { throw std::runtime_error("handler failed"); });
  bus.Subscribe(kAddOrganization, [&](Event e) {
    bus.Subscribe(kRefreshResources, [&](Event inner) { inbox.Add(inner); });
    bus.Publish({kRefreshResources, "from " + e.Name, {}});
  });
  bus.Publish({kAddOrganization, "handler", std::string("{}")});
  ASSERT_TRUE(inbox.WaitFor(1));
  EXPECT_EQ(inbox.Events()[0].Name, "from handler");
}

TEST(EventBusTest, ConcurrentPublishersAndSubscribersLoseNothing) {
  // Refreshes would merge, and a full queue drops: a type that does not merge, and room for all.
  const EventType type = "counted";
  EventBus bus(EventBus::Limits{.workers = 4, .queued = 1000});
  Inbox inbox;
  bus.Subscribe(type, [&](Event e) { inbox.Add(e); });
  constexpr int kPublishers = 4;
  constexpr int kEach = 50;
  {
    std::vector<std::jthread> threads;
    for (int p = 0; p < kPublishers; ++p) {
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) bus.Publish({type, "", {}});
      });
    }
    // Subscribing to another type meanwhile must neither block publishers for long nor lose events.
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) bus.Subscribe("other", [](Event) {});
    });
  }
  EXPECT_TRUE(inbox.WaitFor(kPublishers * kEach));
  Settle();
  EXPECT_EQ(inbox.Count(), static_cast<size_t>(kPublishers * kEach));
}

TEST(EventBusTest, PublisherCarriesOnWhenNoThreadCanStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take a user whose thread count can be capped";
  EventBus bus;
  bus.Subscribe(kRefreshResources, [](Event) {});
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
    bus.Publish({kRefreshResources, "no thread for it", {}});
    ::_exit(0);  // skips the leak checker, which needs a thread of its own
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the publisher was brought down by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 11) GTEST_SKIP() << "thread starts are not limited here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Threads of this process right now.
int ThreadCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

// Lets handler calls block until the test opens it, and records how many ran at once.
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
    return changed_.wait_for(lock, 10s, [&] { return entered_ >= count; });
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

TEST(EventBusTest, ABurstMergesRefreshesAndBoundsThreadsAndQueue) {
  EventBus bus(EventBus::Limits{.workers = 3, .queued = 10});
  Gate refresh_gate, add_gate;
  Inbox refreshes, adds;
  bus.Subscribe(kRefreshResources, [&](Event e) {
    refresh_gate.Pass();
    refreshes.Add(e);
  });
  bus.Subscribe(kAddOrganization, [&](Event e) {
    add_gate.Pass();
    adds.Add(e);
  });
  const int threads_before = ThreadCount();

  bus.Publish({kRefreshResources, "first", {}});
  ASSERT_TRUE(refresh_gate.WaitEntered(1));
  for (int i = 0; i < 2000; ++i) {
    bus.Publish({kRefreshResources, "repeat " + std::to_string(i), {}});
    bus.Publish({kAddOrganization, "add " + std::to_string(i), std::string("{}")});
  }
  // One refresh runs and the rest merged into one waiting; two workers took add calls, ten wait
  // and the others were dropped.
  ASSERT_TRUE(add_gate.WaitEntered(2));
  // A sanitizer's runtime may start a thread of its own beside the workers.
  EXPECT_LE(ThreadCount() - threads_before, 3 + 2);

  refresh_gate.Open();
  add_gate.Open();
  ASSERT_TRUE(refreshes.WaitFor(2));
  ASSERT_TRUE(adds.WaitFor(10));
  Settle();
  EXPECT_EQ(refreshes.Count(), 2u);
  EXPECT_EQ(refreshes.Events()[1].Name, "repeat 1999");  // the waiting one carries the latest event
  EXPECT_EQ(refresh_gate.Peak(), 1);
  // A worker that took its call only after the queue had filled leaves one place unused.
  const size_t handled = adds.Count();
  EXPECT_GE(handled, 10u);
  EXPECT_LE(handled, 12u);
  EXPECT_LE(add_gate.Peak(), 3);
  auto threads = refreshes.Threads();
  threads.merge(adds.Threads());
  EXPECT_LE(threads.size(), 3u);

  // Once the burst is over, events are handled again.
  bus.Publish({kAddOrganization, "after", std::string("{}")});
  bus.Publish({kRefreshResources, "after", {}});
  ASSERT_TRUE(adds.WaitFor(handled + 1));
  ASSERT_TRUE(refreshes.WaitFor(3));
}

TEST(EventBusTest, DestructionWaitsForRunningHandlersAndDropsTheRest) {
  std::atomic<int> finished{0};
  Gate gate;
  auto bus = std::make_unique<EventBus>(EventBus::Limits{.workers = 1, .queued = 10});
  bus->Subscribe(kAddOrganization, [&, raw = bus.get()](Event) {
    gate.Pass();
    std::this_thread::sleep_for(50ms);
    raw->Publish({kRefreshResources, "from a handler while the bus stops", {}});
    finished.fetch_add(1);
  });
  bus->Subscribe(kRefreshResources, [&](Event) { finished.fetch_add(100); });
  for (int i = 0; i < 5; ++i) bus->Publish({kAddOrganization, "", std::string("{}")});
  ASSERT_TRUE(gate.WaitEntered(1));
  std::jthread opener([&] {
    std::this_thread::sleep_for(50ms);
    gate.Open();
  });
  bus.reset();  // must wait for the running call, which still uses the bus
  EXPECT_EQ(finished.load(), 1);
}

}  // namespace
}  // namespace quorvel::eventbus
