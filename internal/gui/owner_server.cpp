/*
 * Runs the accept loop for a gRPC server that listens on nothing itself. Each connection accepted
 * on the given Unix listener has its peer credentials read and compared with this process's
 * effective user, and only a matching connection is handed to the server by its descriptor.
 * StopSignal turns the stop token into an eventfd, so that one blocking poll wakes either for a
 * new connection or for a stop. Accept failures are sorted: passing ones are retried at once, lack
 * of descriptors or memory is logged and retried after 100 ms, and anything else ends the loop
 * with the error.
 */
#include "internal/gui/owner_server.h"

#include <grpcpp/server_posix.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>

#include "internal/gui/peer.h"
#include "internal/gui/sys_error.h"

namespace quorvel::gui {

namespace {

// Owns an eventfd that becomes readable when a stop is requested.
class StopSignal {
 public:
  // The eventfd starts at zero; if it cannot be made, fd_ is -1 and ServeAccepted returns the
  // eventfd error. The callback is registered only after fd_ is set, because a stop that was
  // already requested runs wake at once inside emplace.
  explicit StopSignal(std::stop_token stop) : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    callback_.emplace(std::move(stop), [this] { wake(); });
  }
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  ~StopSignal() {
    // Unregistering waits for a wake running on another thread, so none can write to a closed fd.
    callback_.reset();
    if (fd_ >= 0) ::close(fd_);
  }
  int Fd() const { return fd_; }

 private:
  // Adding 1 makes the counter nonzero, so poll reports POLLIN on it; nothing reads the counter
  // back, so the fd stays readable for every later poll.
  void wake() {
    if (fd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd_, &one, sizeof one);
  }

  int fd_;
  std::optional<std::stop_callback<std::function<void()>>> callback_;
};

// Failures of accept that concern one connection or pass with time, not the listener.
bool transient(int error_number) {
  switch (error_number) {
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:
    case EPROTO:
    case EPERM: return true;
    default: return false;
  }
}

// Counted as lack of resources, not a broken listener: the loop logs these and waits, so that
// descriptors or memory freed meanwhile let accepting resume.
bool outOfResources(int error_number) {
  return error_number == EMFILE || error_number == ENFILE || error_number == ENOBUFS || error_number == ENOMEM;
}

}  // namespace

Status ServeAccepted(grpc::Server& server, const UnixListener& listener, logs::Logger& logger, std::stop_token stop) {
  StopSignal stopping(stop);
  if (stopping.Fd() < 0) return std::unexpected(SysError("eventfd", "", errno));
  const uid_t self = ::geteuid();

  while (!stop.stop_requested()) {
    pollfd watched[2] = {{.fd = listener.Fd(), .events = POLLIN, .revents = 0},
                         {.fd = stopping.Fd(), .events = POLLIN, .revents = 0}};
    // A timeout of -1 waits with no bound; only a connection, a listener error or the eventfd ends
    // the wait.
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SysError("poll", listener.Path(), errno));
    }
    // The stop is checked before the listener, so a stop wins even when a connection is waiting in
    // the same wake; that connection is never accepted.
    if (watched[1].revents != 0) break;
    if ((watched[0].revents & (POLLERR | POLLNVAL)) != 0)
      return Fail("accept unix " + listener.Path() + ": socket failed");
    if ((watched[0].revents & POLLIN) == 0) continue;

    // The accepted connection is non-blocking and close-on-exec before the server ever sees it.
    const int connection = ::accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) {
      const int error_number = errno;
      if (transient(error_number)) continue;
      if (outOfResources(error_number)) {
        logger.Error("failed to accept connection",
                     {logs::Err(SysError("accept unix", listener.Path(), error_number))});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      return std::unexpected(SysError("accept unix", listener.Path(), error_number));
    }

    auto peer = ReadPeerCredentials(connection);
    // A peer whose credentials cannot be read is refused just like one of another user; either way
    // the descriptor is closed and the loop goes on.
    if (!peer || !PeerAllowed(*peer, self)) {
      if (peer) {
        logger.Error("refused connection from another user", {logs::Int("uid", peer->uid), logs::Int("pid", peer->pid),
                                                              logs::String("socket", listener.Path())});
      } else {
        logger.Error("refused connection of unknown peer",
                     {logs::Err(peer.error()), logs::String("socket", listener.Path())});
      }
      ::close(connection);
      continue;
    }
    // The server owns the connection from here on.
    grpc::AddInsecureChannelFromFd(&server, connection);
  }
  // Reached only through the stop, from the eventfd or from the loop's own check.
  return {};
}

}  // namespace quorvel::gui
