#pragma once

// Who is on the other end of a Unix socket connection, and whether we talk to them.

#include <sys/types.h>

#include "lib/errors/error.h"

namespace quorvel::gui {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The credentials the kernel recorded for the peer of a connected Unix socket (SO_PEERCRED).
Result<PeerCredentials> ReadPeerCredentials(int fd);

// Only the user running this process may use its sockets: another user could otherwise make
// the device join an organization of their choosing.
bool PeerAllowed(const PeerCredentials& peer, uid_t self);

}  // namespace quorvel::gui
