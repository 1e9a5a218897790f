// Writing the service's records by their field tables (record_fields.h).

#include "internal/service/json_codec.h"

#include "internal/service/record_fields.h"
#include "lib/lenientjson/record_json.h"

namespace quorvel::service {

using lenientjson::EncodeRecord;

// Each overload hands its record to lenientjson::EncodeRecord, which writes it by that record's
// field table from record_fields.h; the first five are the Payload request bodies.
std::string EncodeJson(const PayloadClientToken& v) { return EncodeRecord(v); }
std::string EncodeJson(const PayloadExitNode& v) { return EncodeRecord(v); }
std::string EncodeJson(const PayloadOrg& v) { return EncodeRecord(v); }
std::string EncodeJson(const PayloadRegisterDevice& v) { return EncodeRecord(v); }
std::string EncodeJson(const PayloadServiceStatus& v) { return EncodeRecord(v); }
std::string EncodeJson(const VersionResponse& v) { return EncodeRecord(v); }
std::string EncodeJson(const StatusResponse& v) { return EncodeRecord(v); }
std::string EncodeJson(const VpnStateResponse& v) { return EncodeRecord(v); }
std::string EncodeJson(const OrgsResponse& v) { return EncodeRecord(v); }
std::string EncodeJson(const OrgDetails& v) { return EncodeRecord(v); }
std::string EncodeJson(const ProfileResponse& v) { return EncodeRecord(v); }
std::string EncodeJson(const ExitNodeResponse& v) { return EncodeRecord(v); }
std::string EncodeJson(const ExitNodesResponse& v) { return EncodeRecord(v); }
std::string EncodeJson(const KeyExpiryResponse& v) { return EncodeRecord(v); }
std::string EncodeJson(const StateResponse& v) { return EncodeRecord(v); }
// Service is written as part of a peer inside StateResponse, but it also has an overload of its
// own, so a single service can be written alone.
std::string EncodeJson(const Service& v) { return EncodeRecord(v); }

}  // namespace quorvel::service
