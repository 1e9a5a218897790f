#pragma once

// Opens GUI windows off the caller's thread: a notification's action arrives on the notification
// client's bus thread, which must not wait on the GUI process. Requests run one at a time in
// order; a window already waiting to open is not asked for twice.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "internal/gui/gui_client.h"
#include "internal/logs/logger.h"

namespace quorvel::shell::glance {

class WindowOpener {
 public:
  // The logger must outlive the opener.
  WindowOpener(std::shared_ptr<gui::GUIClient> gui, logs::Logger& logger);
  // Drops requests not yet sent and waits for the one under way.
  ~WindowOpener();
  WindowOpener(const WindowOpener&) = delete;
  WindowOpener& operator=(const WindowOpener&) = delete;

  // Returns at once.
  void Open(const std::string& url);

 private:
  void serve(std::stop_token stop);

  std::shared_ptr<gui::GUIClient> gui_;
  logs::Logger& logger_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::deque<std::string> pending_;
  std::jthread worker_;  // last: stopped before the members it uses go
};

}  // namespace quorvel::shell::glance
