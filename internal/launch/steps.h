#pragma once

// The steps the family launchers share.

#include <string>
#include <string_view>

#include "internal/gui/gui_client.h"
#include "internal/gui/proto/gui.pb.h"
#include "internal/logs/logger.h"
#include "internal/service/records.h"
#include "internal/viewmodel/app_state.h"

namespace quorvel::launch {

// Records the use of the resource (no client choice) so that it moves up the recently used list.
// A failure is ignored: the launch itself has already happened.
void recordUse(const service::Service& resource);

// The resource as the GUI's windows describe it: everything but the client fields and addresses.
protos::ServiceMetadata serviceMetadata(const service::Service& resource);

// Sends the request and waits for the GUI's answer; a failure is logged with `failureMessage`.
void askForWindow(logs::Logger& logger, gui::GUIClient& guiClient, const protos::OpenRequest& request,
                  std::string_view failureMessage, const std::string& resourceName);

// The resource's page in the web client portal, signed in to the current organization if any.
std::string portalAddress(const service::Service& resource, const std::string& currentOrg);

}  // namespace quorvel::launch
