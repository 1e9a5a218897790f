#pragma once

// The one QuorvelService: each call opens a fresh connection to the service's Unix socket, sends
// one request and closes the connection. Instances hold their settings and the last /state reply
// (so that an unchanged one is not decoded again), and read /state once at a time (callers that
// overlap share one read); any number may be used from any thread at once.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "internal/service/quorvel_service.h"
#include "internal/service/reply_cache.h"

namespace quorvel::service {

inline constexpr std::string_view kDefaultSocketPath = "/var/run/quorvel.sock";

struct ClientSettings {
  std::string socket_path = std::string(kDefaultSocketPath);
  // A daemon that accepts and never answers must not freeze the menu: every call is bounded.
  std::chrono::milliseconds connect_timeout{2000};
  std::chrono::milliseconds total_timeout{10000};
  // The calls that make the daemon reach the cloud or set up the tunnel (UpdateVPNStatus, AddOrg,
  // ReAuthKey, RegisterDevice, SwitchOrg, LogOutOrg, SetExitNode) may take that long.
  std::chrono::milliseconds long_timeout{60000};
  // Far above any real reply; a larger or endless one is cut off with an error.
  std::size_t max_reply_bytes = 64u << 20;
  // Every reply but /state is a few short texts: these replies stop at this many bytes (or at
  // max_reply_bytes when that is less), so that calls made side by side cannot each bring tens
  // of megabytes.
  std::size_t max_small_reply_bytes = 1u << 20;
};

class QuorvelServiceImpl final : public QuorvelService {
 public:
  explicit QuorvelServiceImpl(ClientSettings settings = {});
  explicit QuorvelServiceImpl(std::string socket_path);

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
  Result<std::shared_ptr<const StateResponse>> SharedState() override;
  Status SwitchOrg(const PayloadOrg& payload) override;
  Status UpdateVPNStatus(const PayloadServiceStatus& payload) override;
  Result<VersionResponse> Version() override;
  Result<bool> VpnStatus() override;

 private:
  ClientSettings settings_;
  // Shared by copies of this client.
  std::shared_ptr<StateReplyCache> state_cache_ = std::make_shared<StateReplyCache>();
};

}  // namespace quorvel::service
