#pragma once

// When the refresh loop runs its passes: on a fixed rhythm from its start; a pass never overlaps
// another, and the ticks that fall due while a pass runs merge into one pass that starts as soon as
// the running one ends. Later ticks keep the original rhythm. A wake asks for one pass at once,
// outside the rhythm, merging like a tick with a pass that runs or is pending.

#include <chrono>

namespace quorvel::shell {

class TickSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  TickSchedule(Clock::time_point start, Clock::duration interval) : next_(start + interval), interval_(interval) {}

  // The time the next pass is due (a time already past when a merged tick waits).
  Clock::time_point NextDue() const { return pending_ ? Clock::time_point::min() : next_; }

  // One pass as soon as possible; the rhythm stays as it was.
  void Wake() { pending_ = true; }

  // A pass starts at `now`: the pending pass and the ticks due by now are served by it.
  void PassStarted(Clock::time_point now) {
    pending_ = false;
    Advance(now);
  }

  // A pass ended at `now`: ticks that fell due meanwhile become one pending tick.
  void PassEnded(Clock::time_point now) {
    if (next_ <= now) {
      pending_ = true;
      Advance(now);
    }
  }

 private:
  // Moves the next tick to the first one of the rhythm after `now`.
  void Advance(Clock::time_point now) {
    if (next_ > now) return;
    const auto missed = (now - next_) / interval_;
    next_ += (missed + 1) * interval_;
  }

  Clock::time_point next_;
  Clock::duration interval_;
  bool pending_ = false;
};

}  // namespace quorvel::shell
