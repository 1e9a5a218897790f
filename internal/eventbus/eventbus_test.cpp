#include "internal/eventbus/eventbus.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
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
  EventBus bus;
  Inbox inbox;
  bus.Subscribe(kRefreshResources, [&](Event e) { inbox.Add(e); });
  constexpr int kPublishers = 4;
  constexpr int kEach = 50;
  {
    std::vector<std::jthread> threads;
    for (int p = 0; p < kPublishers; ++p) {
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) bus.Publish({kRefreshResources, "", {}});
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

}  // namespace
}  // namespace quorvel::eventbus
