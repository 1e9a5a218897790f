#include "internal/viewmodel/testing/fake_app_state.h"

#include <utility>

namespace quorvel::viewmodel::fakes {

bool FakeAppState::BackgroundServiceRunning() const {
  std::lock_guard lock(mu_);
  return backgroundServiceRunning_;
}

std::string FakeAppState::CurrentOrg() const {
  std::lock_guard lock(mu_);
  return currentOrg_;
}

Status FakeAppState::RunFetch(const FetchBehaviour& fetch, const FetchOptions& options) {
  const FetchConfig callbacks = NewFetchConfig(options);
  if (fetch) return fetch(callbacks);
  callbacks.OnCompleted();
  return {};
}

Status FakeAppState::FetchExitNode(const FetchOptions& options) {
  FetchBehaviour fetch;
  {
    std::lock_guard lock(mu_);
    ++fetchExitNodeCalls_;
    fetch = fetchExitNode_;
  }
  return RunFetch(fetch, options);
}

Status FakeAppState::FetchKeyExpiry(const FetchOptions& options) {
  FetchBehaviour fetch;
  {
    std::lock_guard lock(mu_);
    ++fetchKeyExpiryCalls_;
    fetch = fetchKeyExpiry_;
  }
  return RunFetch(fetch, options);
}

Status FakeAppState::FetchOrgs(const FetchOptions& options) {
  FetchBehaviour fetch;
  {
    std::lock_guard lock(mu_);
    ++fetchOrgsCalls_;
    fetch = fetchOrgs_;
  }
  return RunFetch(fetch, options);
}

std::string FakeAppState::GetKeyExpiry() const {
  std::lock_guard lock(mu_);
  return keyExpiry_;
}

bool FakeAppState::KeyExpiresInOneWeek() const {
  std::lock_guard lock(mu_);
  return keyExpiresInOneWeek_;
}

std::string FakeAppState::KeyExpiryFormatted() const {
  std::lock_guard lock(mu_);
  return keyExpiryFormatted_;
}

service::OrgDetails FakeAppState::OrgDetails() const {
  std::lock_guard lock(mu_);
  return orgDetails_;
}

std::vector<std::string> FakeAppState::OrgsList() const {
  std::lock_guard lock(mu_);
  return orgs_;
}

bool FakeAppState::PendingVPNConnection() const {
  std::lock_guard lock(mu_);
  return pendingVPNConnection_;
}

bool FakeAppState::PreventBackgroundUpdates() const {
  std::lock_guard lock(mu_);
  return preventBackgroundUpdates_;
}

bool FakeAppState::ProfileAvailable() const {
  std::lock_guard lock(mu_);
  return profileAvailable_;
}

std::string FakeAppState::ProfileEmail() const {
  std::lock_guard lock(mu_);
  return profileEmail_;
}

void FakeAppState::SetBackgroundServiceRunning(bool running) {
  std::lock_guard lock(mu_);
  backgroundServiceRunning_ = running;
}

void FakeAppState::SetCurrentOrg(const std::string& org) {
  std::lock_guard lock(mu_);
  currentOrg_ = org;
}

void FakeAppState::SetPendingVPNConnection(bool pending) {
  std::lock_guard lock(mu_);
  pendingVPNConnection_ = pending;
}

void FakeAppState::SetPreventBackgroundUpdates(bool prevent) {
  std::lock_guard lock(mu_);
  preventBackgroundUpdates_ = prevent;
}

void FakeAppState::SetProfileAvailable(bool available) {
  std::lock_guard lock(mu_);
  profileAvailable_ = available;
}

void FakeAppState::SetProfileEmail(const std::string& email) {
  std::lock_guard lock(mu_);
  profileEmail_ = email;
}

void FakeAppState::SetVPNConnected(bool connected) {
  std::lock_guard lock(mu_);
  vpnConnected_ = connected;
}

void FakeAppState::SetVPNExitNode(const std::string& name) {
  std::lock_guard lock(mu_);
  vpnExitNode_ = name;
}

bool FakeAppState::VPNConnected() const {
  std::lock_guard lock(mu_);
  return vpnConnected_;
}

std::string FakeAppState::VPNExitNode() const {
  std::lock_guard lock(mu_);
  return vpnExitNode_;
}

void FakeAppState::SetOrgsList(std::vector<std::string> orgs) {
  std::lock_guard lock(mu_);
  orgs_ = std::move(orgs);
}

void FakeAppState::SetKeyExpiry(std::string raw, std::string formatted, bool inOneWeek) {
  std::lock_guard lock(mu_);
  keyExpiry_ = std::move(raw);
  keyExpiryFormatted_ = std::move(formatted);
  keyExpiresInOneWeek_ = inOneWeek;
}

void FakeAppState::SetSecondsLeft(std::int64_t seconds) {
  SetKeyExpiry("in " + std::to_string(seconds) + "s", FormatKeyExpiry(seconds), seconds < 7 * 86400);
}

void FakeAppState::SetOrgDetails(service::OrgDetails details) {
  std::lock_guard lock(mu_);
  orgDetails_ = std::move(details);
}

void FakeAppState::OnFetchExitNode(FetchBehaviour fetch) {
  std::lock_guard lock(mu_);
  fetchExitNode_ = std::move(fetch);
}

void FakeAppState::OnFetchKeyExpiry(FetchBehaviour fetch) {
  std::lock_guard lock(mu_);
  fetchKeyExpiry_ = std::move(fetch);
}

void FakeAppState::OnFetchOrgs(FetchBehaviour fetch) {
  std::lock_guard lock(mu_);
  fetchOrgs_ = std::move(fetch);
}

int FakeAppState::FetchExitNodeCalls() const {
  std::lock_guard lock(mu_);
  return fetchExitNodeCalls_;
}

int FakeAppState::FetchKeyExpiryCalls() const {
  std::lock_guard lock(mu_);
  return fetchKeyExpiryCalls_;
}

int FakeAppState::FetchOrgsCalls() const {
  std::lock_guard lock(mu_);
  return fetchOrgsCalls_;
}

}  // namespace quorvel::viewmodel::fakes
