/*
 * Prepares and opens the tray server's Unix socket. ListenTrayServer first refuses when
 * HeldByAnotherUser finds the socket path owned by another uid. It then removes the stale socket,
 * then the address file unless another uid owns it, and finally listens owner-only. Owners are
 * read with lstat, so a symlink's own owner counts, not its target's.
 */
#include "internal/gui/tray_listener.h"

#include <sys/stat.h>

namespace quorvel::gui {

namespace {

// The owner of `path`, if it exists.
std::optional<uid_t> OwnerOf(const std::string& path) {
  struct stat status {};
  // Any lstat failure, a missing path included, gives nullopt, which callers treat as free.
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return status.st_uid;
}

}  // namespace

std::optional<Error> HeldByAnotherUser(const Endpoints& endpoints, const ListenOptions& options) {
  const std::string& path = endpoints.TrayServerUnixSocketFile;
  const std::optional<uid_t> owner = OwnerOf(path);
  if (!owner || *owner == options.owner) return std::nullopt;
  return Error("tray server socket [" + path + "] belongs to another user (uid " + std::to_string(*owner) + ")",
               kHeldByAnotherUser);
}

Result<UnixListener> ListenTrayServer(logs::Logger& logger, const Endpoints& endpoints, const ListenOptions& options) {
  logger.Info("listening for tray server");
  // Checked before any removal, so a socket of another user is never deleted.
  if (auto held = HeldByAnotherUser(endpoints, options)) return std::unexpected(*held);
  if (auto removed = RemoveStaleFile(endpoints.TrayServerUnixSocketFile); !removed) {
    return std::unexpected(removed.error());
  }
  const std::string& addrFile = endpoints.TrayServerWindowsFallbackAddrFile;
  // An absent address file, or one of this uid, goes to RemoveStaleFile; one of another uid is
  // only logged.
  if (const auto owner = OwnerOf(addrFile); owner && *owner != options.owner) {
    logger.Info("left the address file of another user", {logs::String("file", addrFile), logs::Int("uid", *owner)});
  } else if (auto removed = RemoveStaleFile(addrFile); !removed) {
    return std::unexpected(removed.error());
  }
  logger.Info("cleaned up files");

  auto listener = ListenOwnerOnly(endpoints.TrayServerUnixSocketFile);
  if (!listener) return Fail("failed to listen to unix domain socket", listener.error());
  return listener;
}

}  // namespace quorvel::gui
