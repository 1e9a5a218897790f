#pragma once

// One launcher per resource family. Each keeps references to the parts the tray shares and
// nothing else, so any number of them may exist and run at once.

#include <memory>

#include "internal/launcher/launcher.h"

namespace quorvel::launcher {

// "http", "https": the resource's DNS name in the browser, always over https.
class HTTP final : public Launcher {
 public:
  HTTP(logs::Logger& logger, eventbus::PublishSubscriber& eventBus) : logger_(logger), eventBus_(eventBus) {}
  void Open(api::Service resource) override;
  void OpenWith(api::Service resource) override { Open(std::move(resource)); }

 private:
  logs::Logger& logger_;
  eventbus::PublishSubscriber& eventBus_;
};

// "rdp": the remote desktop client on the resource's name.
class RDP final : public Launcher {
 public:
  RDP(logs::Logger& logger, eventbus::PublishSubscriber& eventBus) : logger_(logger), eventBus_(eventBus) {}
  void Open(api::Service resource) override;
  void OpenWith(api::Service resource) override { Open(std::move(resource)); }

 private:
  logs::Logger& logger_;
  eventbus::PublishSubscriber& eventBus_;
};

// "tcp", "tls": the GUI's dialog for the resource; no use is recorded.
class TCP final : public Launcher {
 public:
  TCP(logs::Logger& logger, ipc::GUIClient& guiClient, eventbus::PublishSubscriber& eventBus)
      : logger_(logger), guiClient_(guiClient), eventBus_(eventBus) {}
  void Open(api::Service resource) override;
  void OpenWith(api::Service resource) override { Open(std::move(resource)); }

 private:
  logs::Logger& logger_;
  ipc::GUIClient& guiClient_;
  eventbus::PublishSubscriber& eventBus_;
};

// "kubernetes": the GUI's window with the resource's addresses.
class Kubernetes final : public Launcher {
 public:
  Kubernetes(logs::Logger& logger, ipc::GUIClient& guiClient, eventbus::PublishSubscriber& eventBus)
      : logger_(logger), guiClient_(guiClient), eventBus_(eventBus) {}
  void Open(api::Service resource) override;
  void OpenWith(api::Service resource) override { Open(std::move(resource)); }

 private:
  logs::Logger& logger_;
  ipc::GUIClient& guiClient_;
  eventbus::PublishSubscriber& eventBus_;
};

// "elasticsearch": the GUI's dialog for the resource.
class Elasticsearch final : public Launcher {
 public:
  Elasticsearch(logs::Logger& logger, ipc::GUIClient& guiClient, eventbus::PublishSubscriber& eventBus)
      : logger_(logger), guiClient_(guiClient), eventBus_(eventBus) {}
  void Open(api::Service resource) override;
  void OpenWith(api::Service resource) override { Open(std::move(resource)); }

 private:
  logs::Logger& logger_;
  ipc::GUIClient& guiClient_;
  eventbus::PublishSubscriber& eventBus_;
};

// The families whose action depends on the client the user chose for the resource.
class ClientChoiceLauncher : public Launcher {
 public:
  ClientChoiceLauncher(logs::Logger& logger, ipc::GUIClient& guiClient, viewmodel::AppState& appState,
                       eventbus::PublishSubscriber& eventBus)
      : logger_(logger), guiClient_(guiClient), appState_(appState), eventBus_(eventBus) {}

 protected:
  logs::Logger& logger_;
  ipc::GUIClient& guiClient_;
  viewmodel::AppState& appState_;
  eventbus::PublishSubscriber& eventBus_;
};

// "ssh": ssh in a terminal when a client is saved, else the web client portal.
class SSH final : public ClientChoiceLauncher {
 public:
  using ClientChoiceLauncher::ClientChoiceLauncher;
  void Open(api::Service resource) override;
  void OpenWith(api::Service resource) override;
};

// "vnc": the saved viewer, else the web client portal.
class VNC final : public ClientChoiceLauncher {
 public:
  using ClientChoiceLauncher::ClientChoiceLauncher;
  void Open(api::Service resource) override;
  void OpenWith(api::Service resource) override;
};

// "database": the saved database client, else the web client portal.
class Database final : public ClientChoiceLauncher {
 public:
  using ClientChoiceLauncher::ClientChoiceLauncher;
  void Open(api::Service resource) override;
  void OpenWith(api::Service resource) override;
};

// "snowflake": snowsql in a terminal when a client is saved, else the GUI's window.
class Snowflake final : public ClientChoiceLauncher {
 public:
  using ClientChoiceLauncher::ClientChoiceLauncher;
  void Open(api::Service resource) override;
  void OpenWith(api::Service resource) override;
};

std::unique_ptr<Launcher> NewHTTP(logs::Logger& logger, eventbus::PublishSubscriber& eventBus);
std::unique_ptr<Launcher> NewRDP(logs::Logger& logger, eventbus::PublishSubscriber& eventBus);
std::unique_ptr<Launcher> NewTCP(logs::Logger& logger, ipc::GUIClient& guiClient,
                                 eventbus::PublishSubscriber& eventBus);
std::unique_ptr<Launcher> NewKubernetes(logs::Logger& logger, ipc::GUIClient& guiClient,
                                        eventbus::PublishSubscriber& eventBus);
std::unique_ptr<Launcher> NewElasticsearch(logs::Logger& logger, ipc::GUIClient& guiClient,
                                           eventbus::PublishSubscriber& eventBus);
std::unique_ptr<Launcher> NewSSH(logs::Logger& logger, ipc::GUIClient& guiClient, viewmodel::AppState& appState,
                                 eventbus::PublishSubscriber& eventBus);
std::unique_ptr<Launcher> NewVNC(logs::Logger& logger, ipc::GUIClient& guiClient, viewmodel::AppState& appState,
                                 eventbus::PublishSubscriber& eventBus);
std::unique_ptr<Launcher> NewDatabase(logs::Logger& logger, ipc::GUIClient& guiClient, viewmodel::AppState& appState,
                                      eventbus::PublishSubscriber& eventBus);
std::unique_ptr<Launcher> NewSnowflake(logs::Logger& logger, ipc::GUIClient& guiClient,
                                       viewmodel::AppState& appState, eventbus::PublishSubscriber& eventBus);

}  // namespace quorvel::launcher
