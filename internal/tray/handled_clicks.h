#pragma once

// A click lane whose program-sent clicks can be waited for until their handler has ended, not only
// until it was taken: whoever clicks the VPN toggle before asking the service for something that
// must follow the stop (an organization switch) waits for the stop itself.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "lib/systray/clicks.h"
#include "lib/systray/tray.h"

namespace quorvel::tray {

class HandledClicks {
 public:
  enum class Outcome {
    kHandled,
    kNotTaken,  // the entry went away, the lane closed or `stop` came first
    kTimedOut,  // taken, but still running when the bound ran out
  };

  // Attaches `handler` to `item`'s clicks on this lane.
  systray::ClickSubscription Attach(systray::MenuItem& item, systray::ClickHandler handler);
  // Runs the lane's clicks on the calling thread until Close() or `stop`.
  void Serve(std::stop_token stop) { lane_.Serve(std::move(stop)); }
  void Close() { lane_.Close(); }
  // Closes the lane and waits until a running handler has returned. Never from a handler of it.
  void CloseAndWait();

  // Sends one click to `item` (attached here) and waits until its handler has returned, at most
  // `bound` after it was taken. Never call it from a handler of this lane.
  Outcome ClickAndWait(systray::MenuItem& item, std::stop_token stop, std::chrono::milliseconds bound);

 private:
  std::mutex mu_;
  std::condition_variable_any ended_;
  // Last: closed and waited for before the members its handlers use go.
  systray::Lane lane_;
};

}  // namespace quorvel::tray
