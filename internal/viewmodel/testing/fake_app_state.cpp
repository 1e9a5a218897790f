/*
 * Implements the test AppState. Each getter and setter reads or writes one field under the single
 * mutex mu_, so tests and the code under test may use it from different threads. The three fetches
 * share one path: under the lock they count the call and copy the programmed behaviour, then they
 * release the lock and run that behaviour through RunFetch with the caller's callbacks. Because
 * the lock is released before the behaviour runs, a behaviour or callback may call back into this
 * object without blocking on the non-recursive mutex.
 */
#include "internal/viewmodel/testing/fake_app_state.h"

#include <utility>

namespace quorvel::viewmodel::fakes {

bool FakeAppState::BackgroundServiceRunning() const {
  std::lock_guard lock(mu_);
  return background_service_running_;
}

std::string FakeAppState::CurrentOrg() const {
  std::lock_guard lock(mu_);
  return current_org_;
}

// NewFetchConfig makes every missing callback a no-op. With no behaviour programmed, the fetch
// reports completion only: no change, no error, and success. A programmed behaviour alone decides
// which callbacks run and which Status comes back.
Status FakeAppState::RunFetch(const FetchBehaviour& fetch, const FetchOptions& options) {
  const FetchConfig callbacks = NewFetchConfig(options);
  if (fetch) return fetch(callbacks);
  callbacks.OnCompleted();
  return {};
}

Status FakeAppState::FetchExitNode(const FetchOptions& options) {
  // This is a copy taken under the lock, so the behaviour runs from it even if OnFetchExitNode
  // replaces the stored one during the run.
  FetchBehaviour fetch;
  {
    std::lock_guard lock(mu_);
    // The counter rises before the behaviour runs, so calls that later fail or are still running
    // are counted too.
    ++fetch_exit_node_calls_;
    fetch = fetch_exit_node_;
  }
  return RunFetch(fetch, options);
}

Status FakeAppState::FetchKeyExpiry(const FetchOptions& options) {
  FetchBehaviour fetch;
  {
    std::lock_guard lock(mu_);
    ++fetch_key_expiry_calls_;
    fetch = fetch_key_expiry_;
  }
  return RunFetch(fetch, options);
}

Status FakeAppState::FetchOrgs(const FetchOptions& options) {
  FetchBehaviour fetch;
  {
    std::lock_guard lock(mu_);
    ++fetch_orgs_calls_;
    fetch = fetch_orgs_;
  }
  return RunFetch(fetch, options);
}

std::string FakeAppState::GetKeyExpiry() const {
  std::lock_guard lock(mu_);
  return key_expiry_;
}

bool FakeAppState::KeyExpiresInOneWeek() const {
  std::lock_guard lock(mu_);
  return key_expires_in_one_week_;
}

std::string FakeAppState::KeyExpiryFormatted() const {
  std::lock_guard lock(mu_);
  return key_expiry_formatted_;
}

service::OrgDetails FakeAppState::OrgDetails() const {
  std::lock_guard lock(mu_);
  return org_details_;
}

std::vector<std::string> FakeAppState::OrgsList() const {
  std::lock_guard lock(mu_);
  return orgs_;
}

bool FakeAppState::PendingVPNConnection() const {
  std::lock_guard lock(mu_);
  return pending_v_p_n_connection_;
}

bool FakeAppState::PreventBackgroundUpdates() const {
  std::lock_guard lock(mu_);
  return prevent_background_updates_;
}

bool FakeAppState::ProfileAvailable() const {
  std::lock_guard lock(mu_);
  return profile_available_;
}

std::string FakeAppState::ProfileEmail() const {
  std::lock_guard lock(mu_);
  return profile_email_;
}

void FakeAppState::SetBackgroundServiceRunning(bool running) {
  std::lock_guard lock(mu_);
  background_service_running_ = running;
}

void FakeAppState::SetCurrentOrg(const std::string& org) {
  std::lock_guard lock(mu_);
  current_org_ = org;
}

void FakeAppState::SetPendingVPNConnection(bool pending) {
  std::lock_guard lock(mu_);
  pending_v_p_n_connection_ = pending;
}

void FakeAppState::SetPreventBackgroundUpdates(bool prevent) {
  std::lock_guard lock(mu_);
  prevent_background_updates_ = prevent;
}

void FakeAppState::SetProfileAvailable(bool available) {
  std::lock_guard lock(mu_);
  profile_available_ = available;
}

void FakeAppState::SetProfileEmail(const std::string& email) {
  std::lock_guard lock(mu_);
  profile_email_ = email;
}

void FakeAppState::SetVPNConnected(bool connected) {
  std::lock_guard lock(mu_);
  vpn_connected_ = connected;
}

void FakeAppState::SetVPNExitNode(const std::string& name) {
  std::lock_guard lock(mu_);
  vpn_exit_node_ = name;
}

bool FakeAppState::VPNConnected() const {
  std::lock_guard lock(mu_);
  return vpn_connected_;
}

std::string FakeAppState::VPNExitNode() const {
  std::lock_guard lock(mu_);
  return vpn_exit_node_;
}

void FakeAppState::SetOrgsList(std::vector<std::string> orgs) {
  std::lock_guard lock(mu_);
  orgs_ = std::move(orgs);
}

// All three expiry fields are set under one lock, so a reader never sees raw and formatted text
// from different calls.
void FakeAppState::SetKeyExpiry(std::string raw, std::string formatted, bool inOneWeek) {
  std::lock_guard lock(mu_);
  key_expiry_ = std::move(raw);
  key_expiry_formatted_ = std::move(formatted);
  key_expires_in_one_week_ = inOneWeek;
}

// Example: 3600 gives the raw text "in 3600s", FormatKeyExpiry(3600) as the shown text, and
// inOneWeek true, since 3600 < 604800. Exactly 604800 seconds counts as not within the week.
void FakeAppState::SetSecondsLeft(std::int64_t seconds) {
  SetKeyExpiry("in " + std::to_string(seconds) + "s", FormatKeyExpiry(seconds), seconds < 7 * 86400);
}

void FakeAppState::SetOrgDetails(service::OrgDetails details) {
  std::lock_guard lock(mu_);
  org_details_ = std::move(details);
}

void FakeAppState::OnFetchExitNode(FetchBehaviour fetch) {
  std::lock_guard lock(mu_);
  fetch_exit_node_ = std::move(fetch);
}

void FakeAppState::OnFetchKeyExpiry(FetchBehaviour fetch) {
  std::lock_guard lock(mu_);
  fetch_key_expiry_ = std::move(fetch);
}

void FakeAppState::OnFetchOrgs(FetchBehaviour fetch) {
  std::lock_guard lock(mu_);
  fetch_orgs_ = std::move(fetch);
}

// These counts include fetches whose behaviour is still running, since each counter rises before
// its behaviour is called.
int FakeAppState::FetchExitNodeCalls() const {
  std::lock_guard lock(mu_);
  return fetch_exit_node_calls_;
}

int FakeAppState::FetchKeyExpiryCalls() const {
  std::lock_guard lock(mu_);
  return fetch_key_expiry_calls_;
}

int FakeAppState::FetchOrgsCalls() const {
  std::lock_guard lock(mu_);
  return fetch_orgs_calls_;
}

}  // namespace quorvel::viewmodel::fakes
