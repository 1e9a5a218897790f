#pragma once

// Shared state behind lanes and attachments. One process-wide lock guards it: clicks are rare and
// every step under it is short. Waiters are woken only when something they wait for may have changed
// (a rebuild that removes thousands of entries wakes nobody), and the lock and its condition
// variable are never destroyed: a handler thread may still finish while the process exits.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "lib/systray/clicks.h"

namespace quorvel::systray::detail {

class Node;

struct LaneState {
  bool busy = false;
  bool closed = false;
  int servers = 0;                      // threads inside Serve
  std::shared_ptr<Attachment> handoff;  // a click waiting for a serving thread
  std::thread::id runner;               // thread running the current handler
  std::uint64_t nextOrder = 0;
  std::multiset<std::uint64_t> waiting;  // attach order of program-sent clicks waiting
  std::vector<std::weak_ptr<Attachment>> attachments;
  std::size_t compactAt = 32;  // attachments size that triggers dropping dead ones
};

struct Attachment {
  std::shared_ptr<LaneState> lane;
  ClickHandler handler;
  std::uint64_t order = 0;
  bool detached = false;
  std::weak_ptr<Node> node;
};

std::mutex& ClickMutex();
std::condition_variable_any& ClickChanged();
// Counts state changes; waiters compare it to see that something happened. Click lock held.
std::uint64_t& ClickGeneration();
// Something changed: wake every waiter. Click lock held.
void NotifyClicks();
// Whether a program-sent click waits on `node` or on the lane's queue. Click lock held.
bool HasWaiters(const Node& node);

// Handlers that run without a serving thread get a worker thread each, at most this many at once:
// a flood of clicks on many entries (each with a lane of its own) must not become a flood of threads.
inline constexpr int kMaxClickWorkers = 8;

enum class Delivery {
  kStarted,
  kDropped,   // no handler, or its lane is busy
  kNoWorker,  // every click worker is busy
};

// A user's click from the desktop: starts the entry's handler if its lane is free and a worker (or
// a serving thread) can run it, else drops it. Never waits.
Delivery DeliverUserClick(Node& node);

// The entries are gone: detach their handlers and release program-sent clicks waiting on them.
void CloseClicks(const std::vector<std::shared_ptr<Node>>& nodes);

// A program-sent click; see MenuItem::Click.
bool SendProgramClick(Node& node, std::stop_token stop);

}  // namespace quorvel::systray::detail
