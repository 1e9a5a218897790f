/*
 * Forwards the lookup unchanged to exec::AppExists and returns its AppInfo.
 */
#include "internal/externalclients/launcher.h"

namespace quorvel::externalclients {

AppInfo Launcher::AppExists(const std::string& appName) const { return exec::AppExists(appName); }

}  // namespace quorvel::externalclients
