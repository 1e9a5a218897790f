// VNC viewers: run with the resource name as the VNC host, waited for until the user closes them.

#include <array>
#include <string>
#include <string_view>

#include "internal/launch/clients/command.h"
#include "internal/launch/clients/launch_error.h"
#include "internal/launch/clients/launcher.h"
#include "internal/launch/clients/safetext/safetext.h"
#include "internal/settings/socket_preference.h"
#include "internal/settings/timestamp.h"

namespace quorvel::launch::clients {
namespace {

struct Viewer {
  std::string_view probe;     // the program looked up with `which`
  std::string_view notFound;  // the error when it is not installed
};

constexpr Viewer kTightVNC{"tightvnc", "TightVNC not found"};
constexpr Viewer kRealVNC{"realvnc", "RealVNC not found"};
constexpr Viewer kUltraVNC{"ultravnc", "UltraVNC not found"};

struct ViewerName {
  std::string_view clientName;
  const Viewer* viewer;
};

constexpr std::array<ViewerName, 6> kViewerNames{{
    {"TightVNC", &kTightVNC},
    {"tightvnc", &kTightVNC},
    {"RealVNC", &kRealVNC},
    {"realvnc", &kRealVNC},
    {"UltraVNC", &kUltraVNC},
    {"ultravnc", &kUltraVNC},
}};

Status openViewer(const Launcher& launcher, const Viewer& viewer, const std::string& name) {
  // The host is the viewer's only argument; one that starts with "-" would be taken as an option.
  if (auto checked = clients::safetext::CheckArgument("VNC host", name); !checked) return checked;
  AppInfo app = launcher.AppExists(std::string(viewer.probe));
  if (app.Path.empty()) return Fail(std::string(viewer.notFound), kProgramNotInstalled);
  return exec::Run(programCommand({app.Path, name}));
}

}  // namespace

Status Launcher::OpenTightVNC(const std::string& name) const { return openViewer(*this, kTightVNC, name); }

Status Launcher::OpenRealVNC(const std::string& name) const { return openViewer(*this, kRealVNC, name); }

Status Launcher::OpenUltraVNC(const std::string& name) const { return openViewer(*this, kUltraVNC, name); }

Status Launcher::ConnectToVNC(const std::string& name, const std::string& clientName) const {
  const Viewer* viewer = nullptr;
  for (const ViewerName& entry : kViewerNames) {
    if (entry.clientName == clientName) viewer = entry.viewer;
  }
  if (viewer == nullptr) return Fail("VNC client not supported");

  if (auto ran = openViewer(*this, *viewer, name); !ran) return ran;

  settings::Socket used;
  used.Name = name;
  used.LastUsed = settings::Timestamp::Now();
  used.SocketType = "vnc";
  used.VncClient = clientName;
  return settings::WritePreference(used);
}

}  // namespace quorvel::launch::clients
