#pragma once

// The local background service as the tray sees it: eighteen operations over HTTP and JSON on a
// Unix socket. Every failure comes back as an Error; nothing is logged or retried here.

#include <memory>
#include <string>
#include <utility>

#include "internal/service/records.h"
#include "lib/errors/error.h"

namespace quorvel::service {

class QuorvelService {
 public:
  virtual ~QuorvelService() = default;

  // POST /orgs; success on 200 or 204.
  virtual Status AddOrg(const PayloadRegisterDevice& payload) = 0;
  // GET /vpn/exit-node; the exit node's name, "" for none.
  virtual Result<ExitNodeResponse> GetExitNode() = 0;
  // GET /vpn/exit-nodes.
  virtual Result<ExitNodesResponse> GetExitNodes() = 0;
  // GET /key/expiry; success on 200 only.
  virtual Result<KeyExpiryResponse> GetKeyExpiry() = 0;
  // GET /orgs/current; success on 200 only.
  virtual Result<OrgDetails> GetOrgDetails() = 0;
  // POST /orgs/logout; success on 200 or 204.
  virtual Status LogOutOrg(const PayloadOrg& payload) = 0;
  // POST /orgs/migrate; success on 200 or 204.
  virtual Status MigrateState(const PayloadOrg& payload) = 0;
  // GET /orgs.
  virtual Result<OrgsResponse> Orgs() = 0;
  // GET /profile.
  virtual Result<ProfileResponse> Profile() = 0;
  // POST /key/reauth; success on 204 only.
  virtual Status ReAuthKey(const PayloadRegisterDevice& payload) = 0;
  // POST /devices/register; success on 200 only.
  virtual Status RegisterDevice(const PayloadRegisterDevice& payload) = 0;
  // POST /client-token; success on 200 or 204.
  virtual Status SetClientToken(const std::string& token) = 0;
  // PUT /vpn/exit-node; "" clears the exit node. Success on 200 or 204.
  virtual Status SetExitNode(const std::string& name) = 0;
  // GET /state.
  virtual Result<StateResponse> State() = 0;
  // GET /state as one immutable record that holders share. The client answers a reply whose bytes
  // equal the previous one's with the very same object, so "nothing new" is a pointer comparison.
  // By default a fresh object per call.
  virtual Result<std::shared_ptr<const StateResponse>> SharedState() {
    auto state = State();
    if (!state) return std::unexpected(state.error());
    return std::make_shared<const StateResponse>(std::move(*state));
  }
  // PUT /orgs/current; success on 200 or 204.
  virtual Status SwitchOrg(const PayloadOrg& payload) = 0;
  // PUT /vpn/status; success on 204 only.
  virtual Status UpdateVPNStatus(const PayloadServiceStatus& payload) = 0;
  // GET /version.
  virtual Result<VersionResponse> Version() = 0;
  // GET /vpn/status; whether the VPN is up.
  virtual Result<bool> VpnStatus() = 0;
};

}  // namespace quorvel::service
