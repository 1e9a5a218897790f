#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <optional>

#include "internal/gui/paths.h"
#include "internal/gui/unix_listener.h"
#include "internal/logs/logger.h"

namespace quorvel::gui {

// The code of the error ListenTrayServer returns while another user holds the socket's path.
inline const Code kHeldByAnotherUser = NewCode(Domain::kApp);

struct ListenOptions {
  // The user whose files the paths may be; tests pretend to be someone else.
  uid_t owner = ::geteuid();
};

// An error of code kHeldByAnotherUser when the tray server's socket path exists and belongs to
// another user: in a shared /tmp anyone may take the fixed name first, and theirs is not ours to
// remove. Looks only; logs nothing.
std::optional<Error> HeldByAnotherUser(const Endpoints& endpoints, const ListenOptions& options = {});

// Removes what an earlier run left (the socket, then the address file) and listens on the tray
// server's socket, owner-only. Files of another user are never removed: a socket path of theirs
// fails with kHeldByAnotherUser; an address file of theirs is left (it is never used on Linux) and
// logged. `endpoints` defaults to this process's paths.
Result<UnixListener> ListenTrayServer(logs::Logger& logger, const Endpoints& endpoints = ProcessEndpoints(),
                                      const ListenOptions& options = {});

}  // namespace quorvel::gui
