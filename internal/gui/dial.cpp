#include "internal/gui/dial.h"

#include <grpc/grpc.h>
#include <grpcpp/support/channel_arguments.h>
#include <sys/un.h>

#include "internal/gui/paths.h"

namespace quorvel::gui {

namespace {

// A path the kernel cannot bind or connect to would only show up as UNAVAILABLE on every call;
// refuse it here so that start-up logs the real reason.
Status checkSocketPath(const std::string& path) {
  if (path.empty()) return Fail("empty unix socket path");
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return Fail("unix socket path too long (" + std::to_string(path.size()) + " bytes): " + path);
  }
  return {};
}

}  // namespace

Option WithUnixSocketFile(std::string path) {
  return [path = std::move(path)](Options& options) { options.UnixSocketFile = path; };
}

std::string Target(const std::string& socket_path) {
  // "unix://" takes an absolute path; a relative one (a relative TMPDIR) needs the "unix:" form.
  return socket_path.starts_with('/') ? "unix://" + socket_path : "unix:" + socket_path;
}

grpc::ChannelArguments DialArguments(std::string_view version, int keepalive_time_ms) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, keepalive_time_ms);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, kKeepAliveTimeoutMs);
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  // Without this the library stops pinging after two pings with no call in between, so an idle
  // link to a GUI process that stopped answering would not be noticed until the next call.
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  args.SetUserAgentPrefix(UserAgent(version));
  return args;
}

std::string UserAgent(std::string_view version) { return "quorvel-tray-app/" + std::string(version); }

Result<Connection> Dial(std::string_view version, logs::Logger& logger, std::initializer_list<Option> options) {
  const Endpoints& endpoints = ProcessEndpoints();
  Options dial{.UnixSocketFile = endpoints.unixSocketFile,
               .WindowsFallbackSocketFile = endpoints.windowsFallbackAddrFile};
  for (const Option& option : options) {
    if (option) option(dial);
  }

  if (auto checked = checkSocketPath(dial.UnixSocketFile); !checked) {
    return Fail("failed to get a grpc connection to server", checked.error());
  }

  Connection link;
  try {
    link = std::make_shared<GuiLink>(dial.UnixSocketFile, DialArguments(version), logger);
  } catch (const std::exception& e) {
    return Fail("failed to get a grpc connection to server", Error(e.what()));
  }

  logger.Info("got a grpc connection to server");
  return link;
}

}  // namespace quorvel::gui
