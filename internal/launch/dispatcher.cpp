// The launcher of one resource entry: hands each call to the launcher of the resource's family.

#include <memory>
#include <string>

#include "internal/launch/families.h"
#include "internal/launch/launcher.h"

namespace quorvel::launch {
namespace {

// Builds one launcher per family up front and routes each Open or OpenWith to the one that the
// resource type selects; the family launchers live as long as the dispatcher.
class Dispatcher final : public Launcher {
 public:
  // Families that report failures each get a copy of the same reporter; the references passed in
  // are kept, so they must outlive the dispatcher.
  Dispatcher(logs::Logger& logger, gui::GUIClient& guiClient, viewmodel::AppState& appState, gui::TrayRequests& tray,
             const FailureReporter& report)
      : logger_(logger),
        gui_client_(guiClient),
        app_state_(appState),
        tray_(tray),
        http_(NewHTTP(logger, tray, report)),
        ssh_(NewSSH(logger, guiClient, appState, tray, report)),
        database_(NewDatabase(logger, guiClient, appState, tray, report)),
        tcp_(NewTCP(logger, guiClient, tray)),
        vnc_(NewVNC(logger, guiClient, appState, tray, report)),
        rdp_(NewRDP(logger, tray, report)),
        kubernetes_(NewKubernetes(logger, guiClient, tray)),
        elasticsearch_(NewElasticsearch(logger, guiClient, tray)),
        snowflake_(NewSnowflake(logger, guiClient, appState, tray, report)) {}

  // A type with no family does nothing: no log, no report and no tray refresh.
  void Open(service::Service resource) override {
    if (Launcher* family = familyOf(resource.Type)) family->Open(std::move(resource));
  }

  void OpenWith(service::Service resource) override {
    if (Launcher* family = familyOf(resource.Type)) family->OpenWith(std::move(resource));
  }

 private:
  // Exact, case-sensitive; an unknown type is not launched at all.
  Launcher* familyOf(const std::string& type) const {
    // Several types share a family: "https" goes to HTTP like "http", and "tls" goes to TCP like
    // "tcp".
    if (type == "http" || type == "https") return http_.get();
    if (type == "ssh") return ssh_.get();
    if (type == "vnc") return vnc_.get();
    if (type == "rdp") return rdp_.get();
    if (type == "tcp" || type == "tls") return tcp_.get();
    if (type == "database") return database_.get();
    if (type == "snowflake") return snowflake_.get();
    if (type == "kubernetes") return kubernetes_.get();
    if (type == "elasticsearch") return elasticsearch_.get();
    return nullptr;
  }

  logs::Logger& logger_;
  gui::GUIClient& gui_client_;
  viewmodel::AppState& app_state_;
  gui::TrayRequests& tray_;
  // Owned family launchers; each is built once and reused for every resource of its types.
  std::unique_ptr<Launcher> http_;
  std::unique_ptr<Launcher> ssh_;
  std::unique_ptr<Launcher> database_;
  std::unique_ptr<Launcher> tcp_;
  std::unique_ptr<Launcher> vnc_;
  std::unique_ptr<Launcher> rdp_;
  std::unique_ptr<Launcher> kubernetes_;
  std::unique_ptr<Launcher> elasticsearch_;
  std::unique_ptr<Launcher> snowflake_;
};

}  // namespace

// The reporter is taken by value, and the constructor copies it into each family that reports
// failures.
std::unique_ptr<Launcher> New(logs::Logger& logger, gui::GUIClient& guiClient, viewmodel::AppState& appState,
                              gui::TrayRequests& tray, FailureReporter reportFailure) {
  return std::make_unique<Dispatcher>(logger, guiClient, appState, tray, reportFailure);
}

}  // namespace quorvel::launch
