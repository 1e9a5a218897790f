#pragma once

// Clicks without a thread per entry.
//
// A handler is attached to an entry on a lane. A lane runs at most one handler at a time: on the
// thread that serves it (Serve) or, when nobody serves it, on a worker thread that exists only while
// the handler runs. A user's click on an entry whose lane is busy, or that has no handler, is
// dropped: a click only reaches code that is ready for it. Entries that one piece of code serves
// share a lane (a menu's fixed entries; a resource with its "Open" and "Open With").
//
// Program-sent clicks (MenuItem::Click) wait until the lane is free; when several wait on one lane,
// the entry attached first is taken first.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

namespace quorvel::systray {

class MenuItem;

namespace detail {
struct LaneState;
struct Attachment;
}  // namespace detail

using ClickHandler = std::function<void()>;

// Keeps one handler attached; detaches it when destroyed or on Detach(). Detaching stops further
// clicks; a handler already running finishes.
class [[nodiscard]] ClickSubscription {
 public:
  ClickSubscription() = default;
  ClickSubscription(ClickSubscription&& other) noexcept;
  ClickSubscription& operator=(ClickSubscription&& other) noexcept;
  ~ClickSubscription();

  void Detach();
  bool Attached() const;

 private:
  friend class Lane;
  explicit ClickSubscription(std::shared_ptr<detail::Attachment> attachment);
  std::shared_ptr<detail::Attachment> attachment_;
};

class Lane {
 public:
  Lane();
  // Closes the lane and waits for a running handler to return (unless called from that handler).
  ~Lane();
  Lane(Lane&& other) noexcept;
  Lane& operator=(Lane&& other) noexcept;
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // Attaches `handler` to the entry's clicks on this lane, replacing the entry's earlier handler.
  // On a removed entry or a closed lane the subscription is born detached.
  ClickSubscription Attach(MenuItem& item, ClickHandler handler);

  // Runs this lane's clicks on the calling thread until Close() or `stop`; the running handler, if
  // any, finishes first.
  void Serve(std::stop_token stop = {});

  // Detaches every handler of the lane, ends Serve and releases program-sent clicks waiting on it.
  // A running handler finishes. Safe from inside a handler.
  void Close();

  bool Busy() const;
  bool Closed() const;
  // Program-sent clicks waiting for this lane.
  std::size_t WaitingClicks() const;

 private:
  std::shared_ptr<detail::LaneState> state_;
};

}  // namespace quorvel::systray
