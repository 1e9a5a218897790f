// RDP clients: the first one installed is started on the resource's name and left running.

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/launch/clients/command.h"
#include "internal/launch/clients/launch_error.h"
#include "internal/launch/clients/launcher.h"
#include "internal/launch/clients/safetext/safetext.h"

namespace quorvel::launch::clients {
namespace {

enum class Display { kAny, kX11, kWayland };
enum class Target { kOption, kURL };  // "/v:<host>" or "rdp://<host>"

struct RDPClient {
  std::string_view program;
  Target target;
  std::string_view option;  // an argument before the target; empty for none
  Display needs;
};

// "mstsc" first: a program of that name on the path is someone's choice (a wrapper). Then FreeRDP,
// whose Wayland client only where Wayland runs (and first there), then the desktops' own clients.
constexpr RDPClient kRDPClients[] = {
    {"mstsc", Target::kOption, "", Display::kAny},          {"wlfreerdp3", Target::kOption, "", Display::kWayland},
    {"wlfreerdp", Target::kOption, "", Display::kWayland},  {"xfreerdp3", Target::kOption, "", Display::kX11},
    {"xfreerdp", Target::kOption, "", Display::kX11},       {"remmina", Target::kURL, "-c", Display::kAny},
    {"gnome-connections", Target::kURL, "", Display::kAny}, {"krdc", Target::kURL, "", Display::kAny},
};

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// X clients run wherever an X display may be (XWayland included); only a Wayland session without
// one rules them out.
bool Usable(Display needs) {
  switch (needs) {
    case Display::kAny: return true;
    case Display::kWayland: return Set("WAYLAND_DISPLAY");
    case Display::kX11: return Set("DISPLAY") || !Set("WAYLAND_DISPLAY");
  }
  return false;
}

exec::Command CommandFor(const RDPClient& client, const std::string& path, const std::string& host) {
  std::vector<std::string> argv{path};
  if (!client.option.empty()) argv.emplace_back(client.option);
  argv.push_back((client.target == Target::kOption ? "/v:" : "rdp://") + clients::safetext::URLHost(host));
  return programCommand(std::move(argv));
}

}  // namespace

Result<std::string> Launcher::OpenRDP(const std::string& name) const {
  // The name is the host of a URL for some clients and an option's value for others: only a host
  // name or an address fits both without changing what the client is asked.
  if (auto checked = clients::safetext::CheckHost(name); !checked) return std::unexpected(checked.error());
  for (const RDPClient& client : kRDPClients) {
    if (!Usable(client.needs)) continue;
    const AppInfo app = AppExists(std::string(client.program));
    if (app.Path.empty()) continue;
    if (auto started = exec::Start(CommandFor(client, app.Path, name)); !started) {
      return std::unexpected(started.error());
    }
    return std::string(client.program);
  }
  return Fail("no RDP client installed", kProgramNotInstalled);
}

}  // namespace quorvel::launch::clients
