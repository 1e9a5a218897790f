#pragma once

// "At most once per login": a marker file in the login's runtime directory ($XDG_RUNTIME_DIR, which
// the session manager creates at login and removes at logout), so that a tray restarted within the
// same login does not tell the user the same thing again.

#include <string>
#include <string_view>

namespace quorvel::desktop {

// True the first time `name` is claimed in this login. Without a runtime directory (or when the
// marker cannot be written) every claim succeeds: telling twice beats never telling.
bool ClaimOncePerLogin(const std::string& runtimeDir, std::string_view name);

}  // namespace quorvel::desktop
