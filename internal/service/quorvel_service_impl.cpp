/*
 * Implements every QuorvelService operation by choosing an HttpTarget from the settings and
 * passing it to one of three helpers. Command marshals a body, sends it and accepts only the
 * listed statuses. Query decodes a GET body whatever the status. CheckedQuery needs 200 before it
 * decodes. /state alone goes through the shared StateReplyCache with the large size bound. Errors
 * from Exchange pass through unchanged, while status and decode failures get their own prefixed
 * messages.
 */
#include "internal/service/quorvel_service_impl.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "internal/service/http_exchange.h"
#include "internal/service/json_codec.h"

namespace quorvel::service {
namespace {

// Every call but /state: its reply is small.
HttpTarget TargetOf(const ClientSettings& settings) {
  // The small bound is the lesser of the two limits. With the defaults of 64 MiB and 1 MiB it is
  // 1048576 bytes, the figure the size test expects. If max_reply_bytes were set to 512 KiB, that
  // would win instead.
  return {settings.socket_path, settings.connect_timeout, settings.total_timeout,
          std::min(settings.max_reply_bytes, settings.max_small_reply_bytes)};
}

// Keeps TargetOf's timeouts and lifts only the size bound to max_reply_bytes, because /state is
// the one reply that may be large.
HttpTarget StateTargetOf(const ClientSettings& settings) {
  HttpTarget target = TargetOf(settings);
  target.max_reply_bytes = settings.max_reply_bytes;
  return target;
}

// For the calls that wait for the cloud or the tunnel.
HttpTarget LongTargetOf(const ClientSettings& settings) {
  // Only total_timeout changes. The size bound stays small, since these calls' replies are never
  // decoded.
  HttpTarget target = TargetOf(settings);
  target.total_timeout = settings.long_timeout;
  return target;
}

// Any std::exception thrown while encoding becomes an Error with its own prefix, so a Command
// never throws for a bad payload and never sends a request.
template <class Payload>
Result<std::string> Marshal(const Payload& payload) {
  try {
    return EncodeJson(payload);
  } catch (const std::exception& e) {
    return Fail(std::string("failed to marshal request body: ") + e.what());
  }
}

// A call with a JSON body that only counts when the reply's status is one of `success`.
template <class Payload>
Status Command(const HttpTarget& target, std::string_view method, std::string_view path, const Payload& payload,
               std::initializer_list<long> success, std::string_view failure) {
  auto body = Marshal(payload);
  if (!body) return std::unexpected(body.error());
  // status_only is set because the body of a command's reply is never read here. Only status and
  // status_line are used below.
  auto reply = Exchange(target, {.method = method, .path = path, .json_body = std::move(*body), .status_only = true});
  if (!reply) return std::unexpected(reply.error());
  // A linear check of the allowed statuses. For example, ReAuthKey passes {204}, so a 200 reply
  // falls through to the failure.
  for (long status : success) {
    if (reply->status == status) return {};
  }
  // The message joins the failure text and the peer's status line, for example "failed to register
  // device: 404 Not Found". The code carries HttpCode of the numeric status.
  return Fail(std::string(failure) + ": " + reply->status_line, HttpCode(static_cast<int>(reply->status)));
}

// A GET whose body is decoded whatever the status.
template <class T>
Result<T> Query(const HttpTarget& target, std::string_view path) {
  // The status is ignored, so an error reply is decoded like any other. The test's 404 body for
  // /version decodes to an empty Version, and only an undecodable body fails.
  auto reply = Exchange(target, {.method = "GET", .path = path, .json_body = std::nullopt, .status_only = false});
  if (!reply) return std::unexpected(reply.error());
  auto decoded = DecodeJson<T>(reply->body);
  if (!decoded) return Fail("failed to decode response body: " + decoded.error().Message());
  return decoded;
}

// A GET that counts only with 200 OK, then decodes the body.
template <class T>
Result<T> CheckedQuery(const HttpTarget& target, std::string_view path, std::string_view failure) {
  auto reply = Exchange(target, {.method = "GET", .path = path, .json_body = std::nullopt, .status_only = false});
  if (!reply) return std::unexpected(reply.error());
  // Returns before decoding, so a non-JSON error body yields the status error rather than a decode
  // error.
  if (reply->status != 200)
    return Fail(std::string(failure) + ": " + reply->status_line, HttpCode(static_cast<int>(reply->status)));
  auto decoded = DecodeJson<T>(reply->body);
  if (!decoded) return Fail("failed to decode response body: " + decoded.error().Message());
  return decoded;
}

}  // namespace

QuorvelServiceImpl::QuorvelServiceImpl(ClientSettings settings) : settings_(std::move(settings)) {}

// Every setting other than the socket path keeps its ClientSettings default.
QuorvelServiceImpl::QuorvelServiceImpl(std::string socket_path)
    : QuorvelServiceImpl(ClientSettings{.socket_path = std::move(socket_path)}) {}

Status QuorvelServiceImpl::AddOrg(const PayloadRegisterDevice& payload) {
  return Command(LongTargetOf(settings_), "POST", "/orgs", payload, {200, 204}, "failed to add org");
}

Result<ExitNodeResponse> QuorvelServiceImpl::GetExitNode() {
  return Query<ExitNodeResponse>(TargetOf(settings_), "/vpn/exit-node");
}

Result<ExitNodesResponse> QuorvelServiceImpl::GetExitNodes() {
  return Query<ExitNodesResponse>(TargetOf(settings_), "/vpn/exit-nodes");
}

Result<KeyExpiryResponse> QuorvelServiceImpl::GetKeyExpiry() {
  return CheckedQuery<KeyExpiryResponse>(TargetOf(settings_), "/key/expiry", "failed to get key expiry");
}

Result<OrgDetails> QuorvelServiceImpl::GetOrgDetails() {
  return CheckedQuery<OrgDetails>(TargetOf(settings_), "/orgs/current", "failed to get organization details");
}

Status QuorvelServiceImpl::LogOutOrg(const PayloadOrg& payload) {
  return Command(LongTargetOf(settings_), "POST", "/orgs/logout", payload, {200, 204}, "failed to logout org");
}

Status QuorvelServiceImpl::MigrateState(const PayloadOrg& payload) {
  // Unlike the other org commands, MigrateState uses the short target and so the normal
  // total_timeout.
  return Command(TargetOf(settings_), "POST", "/orgs/migrate", payload, {200, 204}, "failed to migrate state");
}

Result<OrgsResponse> QuorvelServiceImpl::Orgs() { return Query<OrgsResponse>(TargetOf(settings_), "/orgs"); }

Result<ProfileResponse> QuorvelServiceImpl::Profile() {
  return Query<ProfileResponse>(TargetOf(settings_), "/profile");
}

Status QuorvelServiceImpl::ReAuthKey(const PayloadRegisterDevice& payload) {
  // Only 204 counts as success; a 200 reply is an error.
  return Command(LongTargetOf(settings_), "POST", "/key/reauth", payload, {204}, "failed to re-auth key");
}

Status QuorvelServiceImpl::RegisterDevice(const PayloadRegisterDevice& payload) {
  // Only 200 counts as success; a 204 reply is an error.
  return Command(LongTargetOf(settings_), "POST", "/devices/register", payload, {200}, "failed to register device");
}

Status QuorvelServiceImpl::SetClientToken(const std::string& token) {
  // The bare token is wrapped in PayloadClientToken, so the body becomes {"token":...}.
  return Command(TargetOf(settings_), "POST", "/client-token", PayloadClientToken{token}, {200, 204},
                 "failed to set client token");
}

// An empty name is still sent, as {"exit_node":""}, and clears the exit node.
Status QuorvelServiceImpl::SetExitNode(const std::string& name) {
  return Command(LongTargetOf(settings_), "PUT", "/vpn/exit-node", PayloadExitNode{name}, {200, 204},
                 "failed to set exit node");
}

Result<StateResponse> QuorvelServiceImpl::State() {
  // Goes through the same cache as SharedState, then copies the const record out, so the caller
  // owns a copy that other holders cannot see change.
  auto shared = SharedState();
  if (!shared) return std::unexpected(shared.error());
  return **shared;
}

Result<std::shared_ptr<const StateResponse>> QuorvelServiceImpl::SharedState() {
  // The cache decides when this reader runs and turns its bytes into the record. The reader only
  // fetches, with the large /state bound, and hands the cache's storage on to Exchange. Like
  // Query, it does not check the status.
  return state_cache_->Get([this](std::string* storage) -> Result<std::string> {
    auto reply = Exchange(
        StateTargetOf(settings_),
        {.method = "GET", .path = "/state", .json_body = std::nullopt, .status_only = false, .body_storage = storage});
    if (!reply) return std::unexpected(reply.error());
    return std::move(reply->body);
  });
}

Status QuorvelServiceImpl::SwitchOrg(const PayloadOrg& payload) {
  return Command(LongTargetOf(settings_), "PUT", "/orgs/current", payload, {200, 204}, "failed to switch org");
}

Status QuorvelServiceImpl::UpdateVPNStatus(const PayloadServiceStatus& payload) {
  // Uses the long target, and only 204 counts as success.
  return Command(LongTargetOf(settings_), "PUT", "/vpn/status", payload, {204}, "failed to update vpn status");
}

Result<VersionResponse> QuorvelServiceImpl::Version() {
  return Query<VersionResponse>(TargetOf(settings_), "/version");
}

Result<bool> QuorvelServiceImpl::VpnStatus() {
  // Reduces the reply to its Running field. An empty or undecodable body is an error, not false.
  auto status = Query<StatusResponse>(TargetOf(settings_), "/vpn/status");
  if (!status) return std::unexpected(status.error());
  return status->Running;
}

}  // namespace quorvel::service
