#pragma once

// An AppState for tests: every value is a plain field the test sets, guarded by one lock so that
// menus, click handlers and the test may use it from several threads. The fetches run the
// callbacks that the test programs (by default: no change, then OnCompleted).

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "internal/viewmodel/app_state.h"

namespace quorvel::viewmodel::fakes {

class FakeAppState final : public AppState {
 public:
  // What one fetch does; it gets the fetch's callbacks. Unset: OnCompleted only, success.
  using FetchBehaviour = std::function<Status(const FetchConfig& callbacks)>;

  bool BackgroundServiceRunning() const override;
  std::string CurrentOrg() const override;
  Status FetchExitNode(const FetchOptions& options = {}) override;
  Status FetchKeyExpiry(const FetchOptions& options = {}) override;
  Status FetchOrgs(const FetchOptions& options = {}) override;
  std::string GetKeyExpiry() const override;
  bool KeyExpiresInOneWeek() const override;
  std::string KeyExpiryFormatted() const override;
  service::OrgDetails OrgDetails() const override;
  std::vector<std::string> OrgsList() const override;
  bool PendingVPNConnection() const override;
  bool PreventBackgroundUpdates() const override;
  bool ProfileAvailable() const override;
  std::string ProfileEmail() const override;
  void SetBackgroundServiceRunning(bool running) override;
  void SetCurrentOrg(const std::string& org) override;
  void SetPendingVPNConnection(bool pending) override;
  void SetPreventBackgroundUpdates(bool prevent) override;
  void SetProfileAvailable(bool available) override;
  void SetProfileEmail(const std::string& email) override;
  void SetVPNConnected(bool connected) override;
  void SetVPNExitNode(const std::string& name) override;
  bool VPNConnected() const override;
  std::string VPNExitNode() const override;

  // Values with no setter in the interface.
  void SetOrgsList(std::vector<std::string> orgs);
  void SetKeyExpiry(std::string raw, std::string formatted, bool inOneWeek);
  // An expiry stored and parsed this many seconds ahead, with the real text and week test.
  void SetSecondsLeft(std::int64_t seconds);
  void SetOrgDetails(service::OrgDetails details);

  void OnFetchExitNode(FetchBehaviour fetch);
  void OnFetchKeyExpiry(FetchBehaviour fetch);
  void OnFetchOrgs(FetchBehaviour fetch);
  int FetchExitNodeCalls() const;
  int FetchKeyExpiryCalls() const;
  int FetchOrgsCalls() const;

 private:
  Status RunFetch(const FetchBehaviour& fetch, const FetchOptions& options);

  mutable std::mutex mu_;
  bool background_service_running_ = true;
  std::string current_org_;
  std::string key_expiry_;
  std::string key_expiry_formatted_ = FormatKeyExpiry(1);  // the real state's text before a fetch
  bool key_expires_in_one_week_ = false;
  service::OrgDetails org_details_;
  std::vector<std::string> orgs_;
  bool pending_v_p_n_connection_ = false;
  bool prevent_background_updates_ = false;
  bool profile_available_ = false;
  std::string profile_email_;
  bool vpn_connected_ = false;
  std::string vpn_exit_node_;
  FetchBehaviour fetch_exit_node_;
  FetchBehaviour fetch_key_expiry_;
  FetchBehaviour fetch_orgs_;
  int fetch_exit_node_calls_ = 0;
  int fetch_key_expiry_calls_ = 0;
  int fetch_orgs_calls_ = 0;
};

}  // namespace quorvel::viewmodel::fakes
