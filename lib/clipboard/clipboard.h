#pragma once

// The desktop's clipboard through its own command-line tools, so that the program links no
// toolkit: wl-copy on Wayland, xclip or xsel on X11. The text goes to the tool on its standard
// input, never on a command line. These tools stay running to serve the selection (most fork to
// the background): a tool is waited for a short bound only, and reaped whenever it ends.

#include <chrono>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace quorvel::clipboard {

enum class Session { kNone, kWayland, kX11 };

// The session by WAYLAND_DISPLAY (Wayland first) and DISPLAY.
Session CurrentSession();

// The package that brings the clipboard tool a session needs ("wl-clipboard", "xclip"); empty
// without a session.
std::string_view ToolPackage(Session session);

// No clipboard tool for the session is installed, or there is no session to copy to.
inline const Code kNoTool = NewCode(Domain::kApp);

struct Options {
  // A tool that still runs after this is taken to serve the selection in the foreground.
  std::chrono::milliseconds bound{2000};
};

// Puts `text` on the clipboard and returns the name of the tool that took it. The session's tools
// are tried in order; one that fails makes way for the next. kNoTool when none is installed.
Result<std::string> Copy(std::string_view text, Options options = {});

}  // namespace quorvel::clipboard
