#pragma once

// What the GUI process (through the tray server) and the resource launchers ask of the tray.
// Every call returns at once: the tray does the work on threads of its own, so that a gRPC call
// or a click on a resource is never held up by a fetch, a pause or a connection.

#include <string>

namespace quorvel::gui {

class TrayRequests {
 public:
  virtual ~TrayRequests() = default;

  // Reads the device's resources again and redraws their sub-menu, "Recently used" included.
  virtual void RefreshResources() = 0;
  // Adds the organization the GUI signed in to and toggles the VPN as a click would have;
  // `payload` is the action's JSON text (add_organization_payload.h), decoded by the tray.
  virtual void AddOrganization(std::string payload) = 0;
};

}  // namespace quorvel::gui
