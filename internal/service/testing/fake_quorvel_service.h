#pragma once

// A QuorvelService for tests. Every call is noted as one line ("SwitchOrg acme", "SetExitNode ",
// "ReAuthKey <token>") and answered by the reply the test set for it; unset replies succeed with
// empty records. Safe from several threads.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/service/quorvel_service.h"

namespace quorvel::service::fakes {

class FakeQuorvelService final : public QuorvelService {
 public:
  Status AddOrg(const PayloadRegisterDevice& payload) override;
  Result<ExitNodeResponse> GetExitNode() override;
  Result<ExitNodesResponse> GetExitNodes() override;
  Result<KeyExpiryResponse> GetKeyExpiry() override;
  Result<OrgDetails> GetOrgDetails() override;
  Status LogOutOrg(const PayloadOrg& payload) override;
  Status MigrateState(const PayloadOrg& payload) override;
  Result<OrgsResponse> Orgs() override;
  Result<ProfileResponse> Profile() override;
  Status ReAuthKey(const PayloadRegisterDevice& payload) override;
  Status RegisterDevice(const PayloadRegisterDevice& payload) override;
  Status SetClientToken(const std::string& token) override;
  Status SetExitNode(const std::string& name) override;
  Result<StateResponse> State() override;
  // Noted as "State" too; answered by `sharedState` when set, else by `state`.
  Result<std::shared_ptr<const StateResponse>> SharedState() override;
  Status SwitchOrg(const PayloadOrg& payload) override;
  Status UpdateVPNStatus(const PayloadServiceStatus& payload) override;
  Result<VersionResponse> Version() override;
  Result<bool> VpnStatus() override;

  // Replies; set before the calls they answer (or under the test's own ordering).
  std::function<Status()> addOrg = [] { return Status{}; };
  std::function<Result<ExitNodeResponse>()> getExitNode = [] { return ExitNodeResponse{}; };
  std::function<Result<ExitNodesResponse>()> getExitNodes = [] { return ExitNodesResponse{}; };
  std::function<Result<KeyExpiryResponse>()> getKeyExpiry = [] { return KeyExpiryResponse{}; };
  std::function<Result<OrgDetails>()> getOrgDetails = [] { return service::OrgDetails{}; };
  std::function<Status()> logOutOrg = [] { return Status{}; };
  std::function<Status()> migrateState = [] { return Status{}; };
  std::function<Result<OrgsResponse>()> orgs = [] { return OrgsResponse{}; };
  std::function<Result<ProfileResponse>()> profile = [] { return ProfileResponse{}; };
  std::function<Status()> reAuthKey = [] { return Status{}; };
  std::function<Status()> registerDevice = [] { return Status{}; };
  std::function<Status()> setClientToken = [] { return Status{}; };
  std::function<Status()> setExitNode = [] { return Status{}; };
  std::function<Result<StateResponse>()> state = [] { return StateResponse{}; };
  std::function<Result<std::shared_ptr<const StateResponse>>()> sharedState;
  std::function<Status()> switchOrg = [] { return Status{}; };
  std::function<Status()> updateVPNStatus = [] { return Status{}; };
  std::function<Result<VersionResponse>()> version = [] { return VersionResponse{}; };
  std::function<Result<bool>()> vpnStatus = [] { return true; };

  // Called with each call's line as it is noted (to merge several fakes into one journal).
  void OnCall(std::function<void(const std::string& line)> observer);
  std::vector<std::string> Calls() const;

 private:
  void Note(std::string line);

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::function<void(const std::string&)> observer_;
};

}  // namespace quorvel::service::fakes
