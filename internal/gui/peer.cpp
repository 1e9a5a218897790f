/*
 * Reads the pid, uid and gid the kernel recorded for a connected Unix socket's peer, and admits a
 * peer only when its uid equals the given one.
 */
#include "internal/gui/peer.h"

#include <sys/socket.h>

#include <cerrno>

#include "internal/gui/sys_error.h"

namespace quorvel::gui {

Result<PeerCredentials> ReadPeerCredentials(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return std::unexpected(SysError("getsockopt SO_PEERCRED", "", errno));
  }
  // A reply shorter than a whole ucred counts as a failure.
  if (size != sizeof credentials) return Fail("getsockopt SO_PEERCRED: short answer");
  return PeerCredentials{.pid = credentials.pid, .uid = credentials.uid, .gid = credentials.gid};
}

bool PeerAllowed(const PeerCredentials& peer, uid_t self) { return peer.uid == self; }

}  // namespace quorvel::gui
