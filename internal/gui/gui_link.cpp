/*
 * Holds at most one gRPC channel to the GUI, built on a Unix socket that the link connects itself.
 * Channel() returns the current channel while a duplicate descriptor of its socket shows no
 * hangup. Otherwise it drops the channel and connects: a non-blocking connect, then a check of the
 * peer's credentials against this process's effective uid, and only then is the socket handed to
 * gRPC. mutex_ guards the channel, the watched descriptor and the refusal flag, and logging
 * happens after the lock is released.
 */
#include "internal/gui/gui_link.h"

#include <fcntl.h>
#include <grpcpp/create_channel_posix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "internal/gui/dial.h"
#include "internal/gui/peer.h"
#include "internal/gui/status_error.h"
#include "internal/gui/sys_error.h"

namespace quorvel::gui {

namespace {

// Closes its descriptor on scope exit unless Release took it, so every early return in connect
// closes what it opened.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Keeps the message but replaces the code, so a PERMISSION_DENIED refusal reaches callers as
// UNAVAILABLE.
Error unavailable(const Error& cause) { return StatusError(grpc::StatusCode::UNAVAILABLE, cause.Message()); }

// True while neither side has closed or shut down the connection.
bool stillOpen(int fd) {
  pollfd watched{.fd = fd, .events = POLLRDHUP, .revents = 0};
  int ready;
  do {
    // A zero timeout takes a snapshot of the socket's state. The poll is retried only when a
    // signal interrupts it.
    ready = ::poll(&watched, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // A failing poll counts as closed, which makes the caller reconnect.
  if (ready < 0) return false;
  return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
}

}  // namespace

GuiLink::GuiLink(std::string socket_path, grpc::ChannelArguments arguments, logs::Logger& logger)
    : socket_path_(std::move(socket_path)), arguments_(std::move(arguments)), logger_(logger), self_(::geteuid()) {}

GuiLink::~GuiLink() {
  std::lock_guard lock(mutex_);
  dropLocked();
}

bool GuiLink::Connected() const {
  std::lock_guard lock(mutex_);
  return channel_ != nullptr && stillOpen(watch_);
}

void GuiLink::dropLocked() {
  channel_.reset();
  if (watch_ >= 0) ::close(std::exchange(watch_, -1));
}

void GuiLink::Forget(const std::shared_ptr<grpc::Channel>& channel) {
  std::lock_guard lock(mutex_);
  // Compared by pointer, so a late failure of an old channel cannot drop a newer one.
  if (channel_ == channel) dropLocked();
}

Result<std::shared_ptr<grpc::Channel>> GuiLink::Channel() {
  std::unique_lock lock(mutex_);
  if (channel_ != nullptr && stillOpen(watch_)) return channel_;
  dropLocked();

  // Connects while holding the lock, so concurrent callers wait and at most one of them connects
  // at a time.
  auto connected = connect();
  if (connected) {
    refusal_logged_ = false;
    return connected;
  }
  const bool refused = connected.error().Is(GrpcCode(grpc::StatusCode::PERMISSION_DENIED));
  // exchange returns the previous flag. After the sequence refusal, refusal, success, refusal, the
  // first and fourth refusals are logged.
  const bool first_refusal = refused && !std::exchange(refusal_logged_, true);
  lock.unlock();

  Error failure = unavailable(connected.error());
  if (first_refusal) {
    logger_.Error("refused the gui server of another user", {logs::Err(failure), logs::String("socket", socket_path_)});
  }
  return std::unexpected(std::move(failure));
}

// Connects without blocking (a full backlog is a failure, not a wait), reads who listens, and
// gives the descriptor to a new channel only when that is this user. A refusal carries
// PERMISSION_DENIED for the caller to tell it from a plain connection failure.
Result<std::shared_ptr<grpc::Channel>> GuiLink::connect() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path_.empty() || socket_path_.size() >= sizeof address.sun_path) {
    return Fail("connect unix " + socket_path_ + ": invalid socket path length");
  }
  // Copying size + 1 bytes includes the terminating NUL, and the length check above leaves room
  // for it.
  std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.size() + 1);

  // Non-blocking, so a full listen backlog makes the connect fail with an error instead of
  // waiting.
  Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.Get() < 0) return std::unexpected(SysError("socket", "", errno));
  int connected;
  do {
    connected = ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) return std::unexpected(SysError("connect unix", socket_path_, errno));

  auto peer = ReadPeerCredentials(socket.Get());
  if (!peer) return std::unexpected(peer.error());
  if (!PeerAllowed(*peer, self_)) {
    return Fail("gui server at " + socket_path_ + " runs as uid " + std::to_string(peer->uid) + " (pid " +
                    std::to_string(peer->pid) + "), not as this user (uid " + std::to_string(self_) + ")",
                GrpcCode(grpc::StatusCode::PERMISSION_DENIED));
  }

  // Duplicated before the channel exists, so a failure here still closes the socket through
  // Descriptor.
  Descriptor watch(::fcntl(socket.Get(), F_DUPFD_CLOEXEC, 0));
  if (watch.Get() < 0) return std::unexpected(SysError("dup", socket_path_, errno));
  // The channel owns the socket from here on.
  std::shared_ptr<grpc::Channel> channel =
      grpc::CreateCustomInsecureChannelFromFd(Target(socket_path_), socket.Release(), arguments_);
  if (channel == nullptr) return Fail("connect unix " + socket_path_ + ": no channel");
  channel_ = channel;
  // channel_ and watch_ are set together, just as dropLocked clears them together.
  watch_ = watch.Release();
  return channel;
}

}  // namespace quorvel::gui
