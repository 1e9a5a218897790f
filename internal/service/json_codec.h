#pragma once

// Reading and writing the service's records as JSON, by one field table per record
// (record_fields.h) and the lenient rules of lib/lenientjson.
//
// Reading: the first JSON value of the text is decoded and anything after it is ignored. A key
// matches a field by its exact name, otherwise by the same name in another letter case; unknown
// keys are ignored; a missing key or null leaves the field at its zero value. A value of the wrong
// kind, or an integer outside its field's range, fails the whole decode. The device key's private
// parts are never read.
//
// Writing: compact JSON with the keys in table order; fields the table leaves out when empty are
// left out when empty; bytes that are not UTF-8 are written as U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/service/records.h"
#include "lib/errors/error.h"
#include "lib/lenientjson/decode_budget.h"

namespace quorvel::service {

// Defined for every record of records.h. The error is the cause alone ("upstream_port: ...").
// What the decoded records may hold is bounded by DecodeBudget(text.size()), at most
// kDecodeBudgetCeiling whatever the body's size; a text that would decode into more fails, and so
// does one with a text longer than kMaxTextBytes or a number longer than kMaxNumberChars.
template <class T>
Result<T> DecodeJson(std::string_view text);

using lenientjson::DecodeBudget;
using lenientjson::kDecodeBudgetCeiling;
using lenientjson::kDecodeBudgetFloor;
using lenientjson::kDecodeBudgetPerByte;
using lenientjson::kMaxNumberChars;
using lenientjson::kMaxTextBytes;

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

}  // namespace quorvel::service
