#pragma once

#include <gdk/gdk.h>

namespace quorvel::fallback {

// True when the display's default screen has a system tray manager (its _NET_SYSTEM_TRAY_S<n>
// selection is owned), i.e. there is a tray to embed our icon into.
bool TrayManagerPresent(GdkDisplay* display);

}  // namespace quorvel::fallback
