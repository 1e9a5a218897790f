#include "internal/tray/handled_clicks.h"

#include <algorithm>

namespace quorvel::tray {

using namespace std::chrono_literals;

systray::ClickSubscription HandledClicks::Attach(systray::MenuItem& item, systray::ClickHandler handler) {
  return lane_.Attach(item, [this, handler = std::move(handler)] {
    struct Ended {
      HandledClicks& clicks;
      ~Ended() {
        std::lock_guard lock(clicks.mu_);
        clicks.ended_.notify_all();
      }
    } ended{*this};
    handler();
  });
}

void HandledClicks::CloseAndWait() {
  lane_.Close();
  std::unique_lock lock(mu_);
  while (lane_.Busy()) ended_.wait_for(lock, 10ms, [] { return false; });
}

HandledClicks::Outcome HandledClicks::ClickAndWait(systray::MenuItem& item, std::stop_token stop,
                                                   std::chrono::milliseconds bound) {
  if (!item.Click(stop)) return Outcome::kNotTaken;
  // Taken means the lane is busy with this click until its handler returns; the lane is marked
  // free just after the handler's end is signalled, so the wait looks again every few
  // milliseconds rather than trusting one signal.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::unique_lock lock(mu_);
  while (lane_.Busy()) {
    if (stop.stop_requested()) return Outcome::kNotTaken;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Outcome::kTimedOut;
    ended_.wait_for(lock, stop, std::min<std::chrono::steady_clock::duration>(deadline - now, 10ms),
                    [] { return false; });
  }
  return Outcome::kHandled;
}

}  // namespace quorvel::tray
