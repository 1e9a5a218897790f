#pragma once

// Helpers shared by the tray tests.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/systray/host/testing/eventually.h"
#include "lib/systray/pixmap.h"

namespace quorvel::systray_testing {

// A PNG of one colour (RGBA).
inline std::vector<std::uint8_t> SolidPng(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                          std::uint8_t a) {
  systray::detail::Image image{.width = width, .height = height, .rgba = {}};
  for (int i = 0; i < width * height; ++i) image.rgba.insert(image.rgba.end(), {r, g, b, a});
  return systray::detail::EncodePng(image).value();
}

// A gate a handler waits at until the test opens it (or, should the test fail first, until a bound
// passes, so that the lane's destructor never waits forever).
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mu_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  int Waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
};

}  // namespace quorvel::systray_testing
