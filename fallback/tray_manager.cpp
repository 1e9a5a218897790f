/*
 * Asks the X server whether anyone owns the tray selection for the default screen's number, for
 * example _NET_SYSTEM_TRAY_S0 on screen 0.
 */
#include "fallback/tray_manager.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string>

namespace quorvel::fallback {

bool TrayManagerPresent(GdkDisplay* display) {
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
  const Atom atom = XInternAtom(xdisplay, selection.c_str(), False);
  return XGetSelectionOwner(xdisplay, atom) != None;
}

}  // namespace quorvel::fallback
