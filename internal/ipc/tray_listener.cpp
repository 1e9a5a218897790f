/*
 * Clears the socket and address files left by an earlier run and listens owner-only on the tray
 * socket. A failed removal returns its error unchanged, before any listening is attempted.
 */
#include "internal/ipc/tray_listener.h"

namespace quorvel::ipc {

Result<UnixListener> ListenTrayServer(logs::Logger& logger, const Endpoints& endpoints) {
  logger.Info("listening for tray server");
  for (const std::string& path : {endpoints.TrayServerUnixSocketFile, endpoints.TrayServerWindowsFallbackAddrFile}) {
    if (auto removed = RemoveStaleFile(path); !removed) return std::unexpected(removed.error());
  }
  logger.Info("cleaned up files");

  auto listener = ListenOwnerOnly(endpoints.TrayServerUnixSocketFile);
  if (!listener) return Fail("failed to listen to unix domain socket", listener.error());
  return listener;
}

}  // namespace quorvel::ipc
