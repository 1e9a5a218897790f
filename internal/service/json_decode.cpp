// Reading the service's replies by their field tables (record_fields.h), straight into records
// while the JSON is read.

#include "internal/service/json_codec.h"
#include "internal/service/record_fields.h"
#include "lib/lenientjson/record_json.h"

namespace quorvel::service {

// Forwards the whole reply text to the lenient record decoder, which fills T through its field
// table. Its error message is what Query, CheckedQuery and the state cache report after "failed to
// decode response body: ".
template <class T>
Result<T> DecodeJson(std::string_view text) {
  return lenientjson::DecodeRecord<T>(text);
}

// These explicit instantiations emit DecodeJson in this file for each listed record type, so other
// files that see only a declaration can link against them. Decoding a new record type needs a line
// here as well as a field table.
template Result<PayloadClientToken> DecodeJson<PayloadClientToken>(std::string_view);
template Result<PayloadExitNode> DecodeJson<PayloadExitNode>(std::string_view);
template Result<PayloadOrg> DecodeJson<PayloadOrg>(std::string_view);
template Result<PayloadRegisterDevice> DecodeJson<PayloadRegisterDevice>(std::string_view);
template Result<PayloadServiceStatus> DecodeJson<PayloadServiceStatus>(std::string_view);
template Result<VersionResponse> DecodeJson<VersionResponse>(std::string_view);
template Result<StatusResponse> DecodeJson<StatusResponse>(std::string_view);
template Result<VpnStateResponse> DecodeJson<VpnStateResponse>(std::string_view);
template Result<OrgsResponse> DecodeJson<OrgsResponse>(std::string_view);
template Result<OrgDetails> DecodeJson<OrgDetails>(std::string_view);
template Result<ProfileResponse> DecodeJson<ProfileResponse>(std::string_view);
template Result<ExitNodeResponse> DecodeJson<ExitNodeResponse>(std::string_view);
template Result<ExitNodesResponse> DecodeJson<ExitNodesResponse>(std::string_view);
template Result<KeyExpiryResponse> DecodeJson<KeyExpiryResponse>(std::string_view);
template Result<StateResponse> DecodeJson<StateResponse>(std::string_view);
template Result<Service> DecodeJson<Service>(std::string_view);

}  // namespace quorvel::service
