/*
 * Routes SIGTERM, SIGINT and SIGHUP through a self-pipe. Install creates the pipe, publishes its
 * write end in a process-wide atomic and sets the handlers, which write each signal's number as
 * one byte. Watch starts a jthread that reads those bytes and calls the callback outside signal
 * context, so bytes written before Watch still reach it. The destructor restores dispositions,
 * stops and joins the reader, then closes both ends and clears the once-per-process flag.
 */
#include "tray/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace quorvel {

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Written by the destructor to end the watching thread; no signal has number 0.
constexpr unsigned char kStop = 0;

std::atomic<int> pipeWriteFd{-1};
std::atomic<bool> installed{false};

void OnQuitSignal(int signal) {
  // errno is saved and restored because write may change it under the interrupted code.
  const int saved = errno;
  const int fd = pipeWriteFd.load();
  const unsigned char number = static_cast<unsigned char>(signal);
  if (fd >= 0) {
    [[maybe_unused]] auto written = ::write(fd, &number, 1);
  }
  errno = saved;
}

bool InheritedIgnored(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void SetDisposition(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

Result<std::unique_ptr<QuitSignals>> QuitSignals::Install() {
  // exchange tests and sets the flag in one step, so a second Install fails; the pipe failure
  // below resets it.
  if (installed.exchange(true)) return Fail("termination signals are already handled");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    installed = false;
    return Fail(std::string("pipe: ") + std::strerror(errno));
  }
  // A full pipe must not block a handler; a signal lost then is one of many already waiting.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  pipeWriteFd = fds[1];
  std::unique_ptr<QuitSignals> signals(new QuitSignals(fds[0], fds[1]));

  SetDisposition(SIGPIPE, SIG_IGN);
  for (int signal : kQuitSignals) {
    // Only SIGHUP keeps an inherited SIG_IGN; SIGTERM and SIGINT get the handler regardless.
    if (signal == SIGHUP && InheritedIgnored(signal)) continue;
    SetDisposition(signal, OnQuitSignal);
  }
  return signals;
}

QuitSignals::~QuitSignals() {
  for (int signal : kQuitSignals) {
    struct sigaction current {};
    // Only signals still pointing at this handler are reset, leaving a disposition set later by
    // other code alone.
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == OnQuitSignal) {
      SetDisposition(signal, SIG_DFL);
    }
  }
  if (watcher_.joinable()) {
    [[maybe_unused]] auto written = ::write(write_fd_, &kStop, 1);
    watcher_.join();
  }
  // Cleared before closing so a late handler finds -1 rather than a closed or reused descriptor.
  pipeWriteFd = -1;
  ::close(write_fd_);
  ::close(read_fd_);
  installed = false;
}

void QuitSignals::Watch(std::function<void(int signal)> onSignal) {
  if (watcher_.joinable()) return;
  watcher_ = std::jthread([fd = read_fd_, onSignal = std::move(onSignal)] {
    for (;;) {
      unsigned char number = 0;
      const ssize_t got = ::read(fd, &number, 1);
      if (got < 0 && errno == EINTR) continue;
      // A zero byte, end of file or a read error ends the thread.
      if (got != 1 || number == kStop) return;
      onSignal(number);
    }
  });
}

std::string QuitSignals::Name(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
  }
}

}  // namespace quorvel
