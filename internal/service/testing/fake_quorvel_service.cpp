/*
 * Implements a test double of the service in which each overridden call records one line and then
 * returns whatever its matching public reply function produces. The line names the call and, for
 * calls that take a payload, appends its token, org or name. Note appends the line to the journal
 * under the mutex and copies the observer out while still locked. The observer then runs after the
 * lock is released, so it may call Calls or OnCall itself without deadlocking. SharedState records
 * a line only when a sharedState reply is set; otherwise it defers to the base implementation.
 */
#include "internal/service/testing/fake_quorvel_service.h"

#include <utility>

namespace quorvel::service::fakes {

void FakeQuorvelService::Note(std::string line) {
  // Copied under the lock so that a concurrent OnCall can replace observer_ while this call still
  // runs its own copy.
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard lock(mu_);
    calls_.push_back(line);
    observer = observer_;
  }
  // Runs outside the lock, in the order the lines were noted only if callers do not race.
  if (observer) observer(line);
}

void FakeQuorvelService::OnCall(std::function<void(const std::string&)> observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

std::vector<std::string> FakeQuorvelService::Calls() const {
  std::lock_guard lock(mu_);
  // Returned by value, so the caller can inspect the journal while other threads keep noting
  // calls.
  return calls_;
}

Status FakeQuorvelService::AddOrg(const PayloadRegisterDevice& payload) {
  Note("AddOrg " + payload.Token);
  return addOrg();
}

Result<ExitNodeResponse> FakeQuorvelService::GetExitNode() {
  Note("GetExitNode");
  return getExitNode();
}

Result<ExitNodesResponse> FakeQuorvelService::GetExitNodes() {
  Note("GetExitNodes");
  return getExitNodes();
}

Result<KeyExpiryResponse> FakeQuorvelService::GetKeyExpiry() {
  Note("GetKeyExpiry");
  return getKeyExpiry();
}

Result<OrgDetails> FakeQuorvelService::GetOrgDetails() {
  Note("GetOrgDetails");
  return getOrgDetails();
}

Status FakeQuorvelService::LogOutOrg(const PayloadOrg& payload) {
  Note("LogOutOrg " + payload.Org);
  return logOutOrg();
}

Status FakeQuorvelService::MigrateState(const PayloadOrg& payload) {
  Note("MigrateState " + payload.Org);
  return migrateState();
}

Result<OrgsResponse> FakeQuorvelService::Orgs() {
  Note("Orgs");
  return orgs();
}

Result<ProfileResponse> FakeQuorvelService::Profile() {
  Note("Profile");
  return profile();
}

Status FakeQuorvelService::ReAuthKey(const PayloadRegisterDevice& payload) {
  Note("ReAuthKey " + payload.Token);
  return reAuthKey();
}

Status FakeQuorvelService::RegisterDevice(const PayloadRegisterDevice& payload) {
  Note("RegisterDevice " + payload.Token);
  return registerDevice();
}

Status FakeQuorvelService::SetClientToken(const std::string& token) {
  Note("SetClientToken " + token);
  return setClientToken();
}

Status FakeQuorvelService::SetExitNode(const std::string& name) {
  Note("SetExitNode " + name);
  return setExitNode();
}

Result<StateResponse> FakeQuorvelService::State() {
  Note("State");
  return state();
}

Result<std::shared_ptr<const StateResponse>> FakeQuorvelService::SharedState() {
  // Without a sharedState reply, this defers to the base implementation, and nothing is noted here
  // on that path.
  if (!sharedState) return QuorvelService::SharedState();
  Note("State");
  return sharedState();
}

Status FakeQuorvelService::SwitchOrg(const PayloadOrg& payload) {
  Note("SwitchOrg " + payload.Org);
  return switchOrg();
}

Status FakeQuorvelService::UpdateVPNStatus(const PayloadServiceStatus& payload) {
  // The bool is written as the literal word, so the journal line reads "UpdateVPNStatus true" or
  // "UpdateVPNStatus false".
  Note(std::string("UpdateVPNStatus ") + (payload.Running ? "true" : "false"));
  return updateVPNStatus();
}

Result<VersionResponse> FakeQuorvelService::Version() {
  Note("Version");
  return version();
}

Result<bool> FakeQuorvelService::VpnStatus() {
  Note("VpnStatus");
  return vpnStatus();
}

}  // namespace quorvel::service::fakes
