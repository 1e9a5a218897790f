#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace quorvel::test {

// Whether the Unix socket at `path` takes a connection now. Its file appears at bind, before the
// server listens, so a file alone does not mean a server is there. Header-only, so that the
// simulators' launchers and the benchmarks, which link no test framework, ask the same way.
[[nodiscard]] inline bool AcceptsConnections(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  path.copy(address.sun_path, path.size());
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool accepted = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(probe);
  return accepted;
}

}  // namespace quorvel::test
