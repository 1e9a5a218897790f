#pragma once

// Termination signals (SIGTERM at logout, SIGINT, SIGHUP) end the tray the way Quit does. The
// handlers only write the signal's number to a pipe; a thread of its own reads it and does the
// work, outside any handler. Handlers rather than a blocked mask: a thread started before the mask
// (a library's) would otherwise take the signal with its default action, and the mask would pass
// to every program the tray starts.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "lib/errors/error.h"

namespace quorvel {

class QuitSignals {
 public:
  // Installs the handlers, ignores SIGPIPE (a closed standard output must not end the tray) and
  // takes SIGINT even when it was inherited ignored (a job started in the background). A SIGHUP
  // inherited ignored stays ignored: that is what a user asked for with nohup. Signals that arrive
  // before Watch are kept for it. One instance per process.
  static Result<std::unique_ptr<QuitSignals>> Install();
  // Restores the default dispositions and ends the watching thread.
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // Calls `onSignal` on a thread of its own for each signal that arrived or arrives. Once.
  void Watch(std::function<void(int signal)> onSignal);

  // "SIGTERM" for SIGTERM, and so on.
  static std::string Name(int signal);

 private:
  QuitSignals(int readFd, int writeFd) : read_fd_(readFd), write_fd_(writeFd) {}

  int read_fd_;
  int write_fd_;
  std::jthread watcher_;
};

}  // namespace quorvel
