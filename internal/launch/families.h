#pragma once

// One launcher per resource family. Each keeps references to the parts the tray shares and
// nothing else, so any number of them may exist and run at once. After a launch each asks the
// tray to refresh its resources, so that "Recently used" shows what was opened.

#include <memory>

#include "internal/launch/launch_failure.h"
#include "internal/launch/launcher.h"

namespace quorvel::launch {

// Families that open a resource one way only: "Open With" does what "Open" does.
class SingleActionLauncher : public Launcher {
 public:
  void OpenWith(service::Service resource) final { Open(std::move(resource)); }
};

// Families that start a program on their own.
class ProgramLauncher : public SingleActionLauncher {
 public:
  ProgramLauncher(logs::Logger& logger, gui::TrayRequests& tray, FailureReport report = FailureReport())
      : logger_(logger), tray_(tray), report_(std::move(report)) {}

 protected:
  logs::Logger& logger_;
  gui::TrayRequests& tray_;
  FailureReport report_;
};

// Families that ask the GUI for a window.
class WindowLauncher : public SingleActionLauncher {
 public:
  WindowLauncher(logs::Logger& logger, gui::GUIClient& guiClient, gui::TrayRequests& tray)
      : logger_(logger), gui_client_(guiClient), tray_(tray) {}

 protected:
  logs::Logger& logger_;
  gui::GUIClient& gui_client_;
  gui::TrayRequests& tray_;
};

// "http", "https": the resource's DNS name in the browser, always over https.
class HTTP final : public ProgramLauncher {
 public:
  using ProgramLauncher::ProgramLauncher;
  void Open(service::Service resource) override;
};

// "rdp": the remote desktop client on the resource's name.
class RDP final : public ProgramLauncher {
 public:
  using ProgramLauncher::ProgramLauncher;
  void Open(service::Service resource) override;
};

// "tcp", "tls": the GUI's dialog for the resource; no use is recorded.
class TCP final : public WindowLauncher {
 public:
  using WindowLauncher::WindowLauncher;
  void Open(service::Service resource) override;
};

// "kubernetes": the GUI's window with the resource's addresses.
class Kubernetes final : public WindowLauncher {
 public:
  using WindowLauncher::WindowLauncher;
  void Open(service::Service resource) override;
};

// "elasticsearch": the GUI's dialog for the resource.
class Elasticsearch final : public WindowLauncher {
 public:
  using WindowLauncher::WindowLauncher;
  void Open(service::Service resource) override;
};

// The families whose action depends on the client the user chose for the resource.
class ClientChoiceLauncher : public Launcher {
 public:
  ClientChoiceLauncher(logs::Logger& logger, gui::GUIClient& guiClient, viewmodel::AppState& appState,
                       gui::TrayRequests& tray, FailureReport report = FailureReport())
      : logger_(logger), gui_client_(guiClient), app_state_(appState), tray_(tray), report_(std::move(report)) {}

 protected:
  // The resource's page in the web client portal, for resources without a saved client.
  void openInPortal(const service::Service& resource) const;

  logs::Logger& logger_;
  gui::GUIClient& gui_client_;
  viewmodel::AppState& app_state_;
  gui::TrayRequests& tray_;
  FailureReport report_;
};

// "ssh": ssh in a terminal when a client is saved, else the web client portal.
class SSH final : public ClientChoiceLauncher {
 public:
  using ClientChoiceLauncher::ClientChoiceLauncher;
  void Open(service::Service resource) override;
  void OpenWith(service::Service resource) override;
};

// "vnc": the saved viewer, else the web client portal.
class VNC final : public ClientChoiceLauncher {
 public:
  using ClientChoiceLauncher::ClientChoiceLauncher;
  void Open(service::Service resource) override;
  void OpenWith(service::Service resource) override;
};

// "database": the saved database client, else the web client portal.
class Database final : public ClientChoiceLauncher {
 public:
  using ClientChoiceLauncher::ClientChoiceLauncher;
  void Open(service::Service resource) override;
  void OpenWith(service::Service resource) override;
};

// "snowflake": snowsql in a terminal when a client is saved, else the GUI's window.
class Snowflake final : public ClientChoiceLauncher {
 public:
  using ClientChoiceLauncher::ClientChoiceLauncher;
  void Open(service::Service resource) override;
  void OpenWith(service::Service resource) override;
};

// `report` hears of the failures a user can act on; empty: nobody.
std::unique_ptr<Launcher> NewHTTP(logs::Logger& logger, gui::TrayRequests& tray, FailureReporter report = {});
std::unique_ptr<Launcher> NewRDP(logs::Logger& logger, gui::TrayRequests& tray, FailureReporter report = {});
std::unique_ptr<Launcher> NewTCP(logs::Logger& logger, gui::GUIClient& guiClient, gui::TrayRequests& tray);
std::unique_ptr<Launcher> NewKubernetes(logs::Logger& logger, gui::GUIClient& guiClient, gui::TrayRequests& tray);
std::unique_ptr<Launcher> NewElasticsearch(logs::Logger& logger, gui::GUIClient& guiClient, gui::TrayRequests& tray);
std::unique_ptr<Launcher> NewSSH(logs::Logger& logger, gui::GUIClient& guiClient, viewmodel::AppState& appState,
                                 gui::TrayRequests& tray, FailureReporter report = {});
std::unique_ptr<Launcher> NewVNC(logs::Logger& logger, gui::GUIClient& guiClient, viewmodel::AppState& appState,
                                 gui::TrayRequests& tray, FailureReporter report = {});
std::unique_ptr<Launcher> NewDatabase(logs::Logger& logger, gui::GUIClient& guiClient, viewmodel::AppState& appState,
                                      gui::TrayRequests& tray, FailureReporter report = {});
std::unique_ptr<Launcher> NewSnowflake(logs::Logger& logger, gui::GUIClient& guiClient, viewmodel::AppState& appState,
                                       gui::TrayRequests& tray, FailureReporter report = {});

}  // namespace quorvel::launch
