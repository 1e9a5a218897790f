#pragma once

// What the tray knows about itself and the service between fetches: its own flags, the signed-in
// user's e-mail, the organizations, the active exit node and the access expiry. Every field is
// atomic by itself; there is no lock across fields.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/logs/logger.h"
#include "internal/service/quorvel_service.h"
#include "internal/service/records.h"
#include "internal/viewmodel/state/fetch_option.h"
#include "lib/errors/error.h"

namespace quorvel::viewmodel {

class AppState {
 public:
  virtual ~AppState() = default;

  virtual bool BackgroundServiceRunning() const = 0;
  virtual std::string CurrentOrg() const = 0;
  // Asks the service for the active exit node; OnChange when it differs from the held one.
  virtual Status FetchExitNode(const FetchOptions& options = {}) = 0;
  // Asks the service for the access expiry; stores it when it changed, when nothing parsed yet, or
  // when the held one is more than three hours old.
  virtual Status FetchKeyExpiry(const FetchOptions& options = {}) = 0;
  // Asks the service for the organizations; on a change also fetches the current one's details.
  virtual Status FetchOrgs(const FetchOptions& options = {}) = 0;
  // The expiry as the service reported it; "" until one has been stored and parsed.
  virtual std::string GetKeyExpiry() const = 0;
  // Less than a week of access left (false until an expiry has been stored and parsed).
  virtual bool KeyExpiresInOneWeek() const = 0;
  // The remaining access time as the menu shows it.
  virtual std::string KeyExpiryFormatted() const = 0;
  // The current organization's details as last fetched (all empty when unknown). The Snowflake
  // launcher needs them to write the organization's CA certificate.
  virtual service::OrgDetails OrgDetails() const = 0;
  // A snapshot: later fetches do not change it.
  virtual std::vector<std::string> OrgsList() const = 0;
  virtual bool PendingVPNConnection() const = 0;
  virtual bool PreventBackgroundUpdates() const = 0;
  virtual bool ProfileAvailable() const = 0;
  virtual std::string ProfileEmail() const = 0;
  virtual void SetBackgroundServiceRunning(bool running) = 0;
  virtual void SetCurrentOrg(const std::string& org) = 0;
  virtual void SetPendingVPNConnection(bool pending) = 0;
  virtual void SetPreventBackgroundUpdates(bool prevent) = 0;
  virtual void SetProfileAvailable(bool available) = 0;
  virtual void SetProfileEmail(const std::string& email) = 0;
  virtual void SetVPNConnected(bool connected) = 0;
  virtual void SetVPNExitNode(const std::string& name) = 0;
  virtual bool VPNConnected() const = 0;
  virtual std::string VPNExitNode() const = 0;
};

// The monotonic clock that times the three-hour refresh of the access expiry; tests replace it.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The logger and the service must outlive the returned state.
std::unique_ptr<AppState> NewAppState(logs::Logger& logger, service::QuorvelService& quorvel_service,
                                      MonotonicClock clock = {});

// The remaining-time text for a number of seconds ("⚠️ Your access expires in 2 hours").
std::string FormatKeyExpiry(std::int64_t seconds_until_expiry);

}  // namespace quorvel::viewmodel
