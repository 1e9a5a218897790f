/*
 * Test doubles for the view state. In FakeService each reading call forwards to a std::function
 * hook that by default returns an empty successful reply, so a test replaces only the hooks it
 * needs and may swap them between calls. CallbackLog builds FetchOptions whose callbacks append
 * their names to a list, and this list is what tests compare against the expected order.
 */
#pragma once

// A QuorvelService whose replies the test sets; operations the view state never calls fail.

#include <functional>

#include "internal/api/quorvel_service.h"

namespace quorvel::viewmodel::testing {

class FakeService : public api::QuorvelService {
 public:
  // Each hook is invoked once per call of its method, so a hook can count calls or return a
  // failure instead.
  std::function<Result<api::OrgsResponse>()> orgs = [] { return api::OrgsResponse{}; };
  std::function<Result<api::OrgDetails>()> org_details = [] { return api::OrgDetails{}; };
  std::function<Result<api::ExitNodeResponse>()> exit_node = [] { return api::ExitNodeResponse{}; };
  std::function<Result<api::KeyExpiryResponse>()> key_expiry = [] { return api::KeyExpiryResponse{}; };
  std::function<Result<api::StateResponse>()> state = [] { return api::StateResponse{}; };
  // Only GetOrgDetails is counted; the other reading calls leave no trace.
  int org_details_calls = 0;

  Result<api::OrgsResponse> Orgs() override { return orgs(); }
  Result<api::OrgDetails> GetOrgDetails() override {
    ++org_details_calls;
    return org_details();
  }
  Result<api::ExitNodeResponse> GetExitNode() override { return exit_node(); }
  Result<api::KeyExpiryResponse> GetKeyExpiry() override { return key_expiry(); }
  Result<api::StateResponse> State() override { return state(); }

  Status AddOrg(const api::PayloadRegisterDevice&) override { return Unused(); }
  Result<api::ExitNodesResponse> GetExitNodes() override { return Unused(); }
  Status LogOutOrg(const api::PayloadOrg&) override { return Unused(); }
  Status MigrateState(const api::PayloadOrg&) override { return Unused(); }
  Result<api::ProfileResponse> Profile() override { return Unused(); }
  Status ReAuthKey(const api::PayloadRegisterDevice&) override { return Unused(); }
  Status RegisterDevice(const api::PayloadRegisterDevice&) override { return Unused(); }
  Status SetClientToken(const std::string&) override { return Unused(); }
  Status SetExitNode(const std::string&) override { return Unused(); }
  Status SwitchOrg(const api::PayloadOrg&) override { return Unused(); }
  Status UpdateVPNStatus(const api::PayloadServiceStatus&) override { return Unused(); }
  Result<api::VersionResponse> Version() override { return Unused(); }
  Result<bool> VpnStatus() override { return Unused(); }

 private:
  // Every operation outside the reading calls returns this same failure, so an unexpected call
  // shows up as an error result.
  static std::unexpected<Error> Unused() { return Fail("not used by the view state"); }
};

// Records the callbacks of one fetch in the order they ran.
struct CallbackLog {
  std::vector<std::string> calls;
  std::string error;

  // The order of the entries here does not set the order of calls; the list records the order in
  // which the fetch ran them.
  FetchOptions Options() {
    return {OnCompleted([this] { calls.push_back("completed"); }), OnChange([this] { calls.push_back("change"); }),
            [this](FetchConfig& config) {
              config.OnError = [this](const Error& e) {
                calls.push_back("error");
                error = e.Message();
              };
            }};
  }
};

}  // namespace quorvel::viewmodel::testing
