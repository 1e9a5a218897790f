/*
 * Launcher's program check, passed straight through to exec::AppExists.
 */
#include "internal/launch/clients/launcher.h"

namespace quorvel::launch::clients {

AppInfo Launcher::AppExists(const std::string& appName) const { return exec::AppExists(appName); }

}  // namespace quorvel::launch::clients
