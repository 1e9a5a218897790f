#pragma once

// What a click on a resource entry does. `New` builds one dispatcher per resource entry; it hands
// each call to the launcher of the resource's family, chosen by the resource's type. `Open` runs
// the family's default action; `OpenWith` asks the GUI for the resource's window so that the user
// can pick another client (the same as `Open` for families without a client choice).

#include <memory>

#include "internal/gui/gui_client.h"
#include "internal/gui/tray_requests.h"
#include "internal/launch/launch_failure.h"
#include "internal/logs/logger.h"
#include "internal/service/records.h"
#include "internal/viewmodel/app_state.h"

namespace quorvel::launch {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Nothing is returned: outcomes go to the log, the preferences, the tray (asked to refresh its
  // resources) and the started program or window.
  virtual void Open(service::Service resource) = 0;
  virtual void OpenWith(service::Service resource) = 0;
};

// The four references are shared with the tray and must outlive the launcher. `reportFailure`
// hears of launches that failed in a way the user can act on (see FailureNotifier); empty: nobody.
std::unique_ptr<Launcher> New(logs::Logger& logger, gui::GUIClient& guiClient, viewmodel::AppState& appState,
                              gui::TrayRequests& tray, FailureReporter reportFailure = {});

}  // namespace quorvel::launch
