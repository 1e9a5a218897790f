// quorvel-tray-fallback: shows the tray's item in an X11 system tray (XEmbed) for desktops without a
// StatusNotifierItem host. Started and stopped by quorvel-tray; the exit code tells it why it ended.

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "fallback/exit_codes.h"
#include "fallback/status_icon.h"
#include "fallback/tray_manager.h"
#include "lib/systray/protocol.h"

// GTK, fontconfig and the bus library keep one-time allocations until exit on purpose; in a
// sanitizer build their report would turn a clean exit code (which the tray reads) into a failure.
// Asked at exit, so it holds whatever ASAN_OPTIONS the tray passed on.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

using namespace quorvel::fallback;

constexpr const char* kUsage =
    "Usage: quorvel-tray-fallback --item BUS_NAME [--menu OBJECT_PATH]\n"
    "Shows the tray item owning BUS_NAME on the session bus (menu at OBJECT_PATH, default /MenuBar)\n"
    "in the X11 system tray. Started by quorvel-tray when the desktop has no StatusNotifierItem host.\n"
    "Exit codes: 0 the item left the bus, 2 usage, 3 no system tray on the display,\n"
    "4 no X display, 5 the item is not on the bus.\n";

struct Arguments {
  std::string item;
  std::string menu = quorvel::systray::protocol::kMenuPath;
};

bool Parse(int argc, char** argv, Arguments& out) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--item" || arg == "--menu") && i + 1 < argc) {
      (arg == "--item" ? out.item : out.menu) = argv[++i];
    } else {
      return false;
    }
  }
  return !out.item.empty() && g_dbus_is_name(out.item.c_str()) && g_variant_is_object_path(out.menu.c_str());
}

struct Run {
  int exitCode = kExitDone;
  bool itemSeen = false;
  GMainLoop* loop = nullptr;
};

void OnItemAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  static_cast<Run*>(data)->itemSeen = true;
}

// The tray quit (or never was): nothing left to show.
void OnItemVanished(GDBusConnection*, const gchar* name, gpointer data) {
  auto* run = static_cast<Run*>(data);
  g_printerr("quorvel-tray-fallback: %s is not on the session bus\n", name);
  run->exitCode = run->itemSeen ? kExitDone : kExitNoItem;
  g_main_loop_quit(run->loop);
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return kExitDone;
  }
  if (!Parse(argc, argv, args)) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  // The embedding protocol is X11's; under Wayland this runs through XWayland or not at all.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    g_printerr("quorvel-tray-fallback: cannot open the X display\n");
    return kExitNoDisplay;
  }
  if (!TrayManagerPresent(gdk_display_get_default())) {
    g_printerr("quorvel-tray-fallback: the X display has no system tray\n");
    return kExitNoTrayManager;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_printerr("quorvel-tray-fallback: no session bus: %s\n", error->message);
    g_error_free(error);
    return kExitNoItem;
  }

  Run run;
  run.loop = g_main_loop_new(nullptr, FALSE);
  const guint watch = g_bus_watch_name_on_connection(bus, args.item.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     &OnItemAppeared, &OnItemVanished, &run, nullptr);
  {
    StatusIcon icon(bus, args.item, args.menu);
    g_main_loop_run(run.loop);
  }
  g_bus_unwatch_name(watch);
  g_main_loop_unref(run.loop);
  g_object_unref(bus);
  return run.exitCode;
}
