/*
 * Queues URLs handed to Open and sends them to the GUI client from a single worker thread, so
 * callers never block on the GUI. Open skips a URL that is already waiting and then wakes the
 * worker. serve takes the oldest entry under the mutex, then calls the client outside it and logs
 * a failed open.
 */
#include "internal/shell/glance/window_opener.h"

#include <algorithm>

namespace quorvel::shell::glance {

WindowOpener::WindowOpener(std::shared_ptr<gui::GUIClient> gui, logs::Logger& logger)
    : gui_(std::move(gui)), logger_(logger), worker_([this](std::stop_token stop) { serve(stop); }) {}

WindowOpener::~WindowOpener() {
  worker_.request_stop();
  wake_.notify_all();
}

void WindowOpener::Open(const std::string& url) {
  {
    std::lock_guard lock(mu_);
    if (std::find(pending_.begin(), pending_.end(), url) != pending_.end()) return;
    pending_.push_back(url);
  }
  wake_.notify_all();
}

void WindowOpener::serve(std::stop_token stop) {
  while (true) {
    std::string url;
    {
      std::unique_lock lock(mu_);
      // The wait returns false once a stop is requested, so the worker returns and leaves any
      // queued URLs unsent.
      if (!wake_.wait(lock, stop, [this] { return !pending_.empty(); })) return;
      url = std::move(pending_.front());
      pending_.pop_front();
    }
    // With no client, each queued URL is still taken off the queue and dropped.
    if (!gui_) continue;
    protos::OpenRequest request;
    request.set_url(url);
    if (auto opened = gui_->Open(request); !opened) {
      logger_.Error("failed to open " + url + " window", {logs::Err(opened.error())});
    }
  }
}

}  // namespace quorvel::shell::glance
