#pragma once

// The tray's link to the GUI process. The GUI's socket lies in a shared temporary directory, so
// whoever serves that path first would receive the tray's requests. The link therefore connects
// the socket itself, checks that the process serving it runs as this user, and only then hands
// the connection to gRPC. A server of another user reads like a GUI that is not running.
//
// Nothing is connected until the first call; after a loss the next call connects anew.

#include <grpcpp/channel.h>
#include <grpcpp/support/channel_arguments.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "internal/logs/logger.h"
#include "lib/errors/error.h"

namespace quorvel::gui {

class GuiLink {
 public:
  // `logger` must outlive the link; it hears of a refused server once per refusal streak.
  GuiLink(std::string socket_path, grpc::ChannelArguments arguments, logs::Logger& logger);
  ~GuiLink();
  GuiLink(const GuiLink&) = delete;
  GuiLink& operator=(const GuiLink&) = delete;

  // A channel over a checked connection: the current one while it is open, else a new one. The
  // failures carry UNAVAILABLE, as the library's own would for a GUI that is not there.
  Result<std::shared_ptr<grpc::Channel>> Channel();

  // Drops `channel` if it is still the current one, so that the next call connects anew (after a
  // call on it failed as UNAVAILABLE, e.g. when the GUI said goodbye but the socket is not closed yet).
  void Forget(const std::shared_ptr<grpc::Channel>& channel);

  const std::string& SocketPath() const { return socket_path_; }
  // Whether a connection is open now.
  bool Connected() const;

 private:
  Result<std::shared_ptr<grpc::Channel>> connect();
  void dropLocked();

  const std::string socket_path_;
  const grpc::ChannelArguments arguments_;
  logs::Logger& logger_;
  const uid_t self_;

  mutable std::mutex mutex_;
  std::shared_ptr<grpc::Channel> channel_;
  int watch_ = -1;  // a second descriptor of the channel's socket, polled to see it close
  bool refusal_logged_ = false;
};

}  // namespace quorvel::gui
