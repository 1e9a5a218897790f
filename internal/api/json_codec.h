#pragma once

// Reading and writing the service's records as JSON.
//
// Reading: the first JSON value of the text is decoded and anything after it is ignored. A key
// matches a field by its exact name, otherwise by the same name in another letter case; unknown
// keys are ignored; a missing key or null leaves the field at its zero value. A value of the wrong
// kind, or an integer outside its field's range, fails the whole decode. The device key's private
// parts are never read.
//
// Writing: compact JSON with the keys in field order; fields marked "left out when empty" are left
// out when empty.

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/api/records.h"
#include "lib/errors/error.h"

namespace quorvel::api {

// Defined for every record of records.h. The error is the cause alone ("upstream_port: ...").
// What the decoded records may take is bounded by DecodeBudget(text.size()); a text that would
// decode into more fails.
template <class T>
Result<T> DecodeJson(std::string_view text);

// Real replies decode into about twice their size; a list of empty objects into a hundred times
// theirs. The bound leaves room for the former and stops the latter early.
inline constexpr std::size_t kDecodeBudgetFloor = std::size_t{1} << 20;
inline constexpr std::size_t kDecodeBudgetPerByte = 8;
std::size_t DecodeBudget(std::size_t body_bytes);

std::string EncodeJson(const PayloadClientToken& value);
std::string EncodeJson(const PayloadExitNode& value);
std::string EncodeJson(const PayloadOrg& value);
std::string EncodeJson(const PayloadRegisterDevice& value);
std::string EncodeJson(const PayloadServiceStatus& value);
std::string EncodeJson(const VersionResponse& value);
std::string EncodeJson(const StatusResponse& value);
std::string EncodeJson(const VpnStateResponse& value);
std::string EncodeJson(const OrgsResponse& value);
std::string EncodeJson(const OrgDetails& value);
std::string EncodeJson(const ProfileResponse& value);
std::string EncodeJson(const ExitNodeResponse& value);
std::string EncodeJson(const ExitNodesResponse& value);
std::string EncodeJson(const KeyExpiryResponse& value);
std::string EncodeJson(const StateResponse& value);
std::string EncodeJson(const Service& value);

}  // namespace quorvel::api
