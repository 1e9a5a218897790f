#pragma once

// Dialling the GUI process. The link connects at the first call and again after a loss, each
// time checking that the socket is served by this user, so dialling succeeds whether or not the
// GUI process is running.

#include <grpcpp/support/channel_arguments.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "internal/gui/gui_link.h"
#include "internal/logs/logger.h"
#include "lib/errors/error.h"

namespace quorvel::gui {

struct Options {
  std::string UnixSocketFile;             // the socket to dial
  std::string WindowsFallbackSocketFile;  // address file for systems without Unix sockets; unused here
};

// Changes the options being built.
using Option = std::function<void(Options&)>;

Option WithUnixSocketFile(std::string path);

inline constexpr int kKeepAliveTimeMs = 60'000;
inline constexpr int kKeepAliveTimeoutMs = 20'000;

// The client settings Dial uses: keep-alive pings (also between calls, and without limit on how
// many go out while no call is active), the user agent. The keep-alive period is a parameter so
// that tests need not wait a minute.
grpc::ChannelArguments DialArguments(std::string_view version, int keepalive_time_ms = kKeepAliveTimeMs);

// The gRPC target for a socket path: "unix://" followed by the path.
std::string Target(const std::string& socket_path);

// "quorvel-tray-app/<version>"; the library appends a blank and its own token.
std::string UserAgent(std::string_view version);

using Connection = std::shared_ptr<GuiLink>;

// Starts from the process's endpoint paths and applies `options` in order. `logger` must outlive
// the connection.
Result<Connection> Dial(std::string_view version, logs::Logger& logger, std::initializer_list<Option> options = {});

}  // namespace quorvel::gui
