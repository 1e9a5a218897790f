#pragma once

// The device authorization messages as they cross the wire. Replies are read by the shared lenient
// JSON rules into fixed fields: exact key first, then one differing only in letter case;
// unknown keys ignored; null or a missing key reads as empty or 0; a value of the wrong type or an
// integer out of range is an error. Error texts name our fields and never show a secret value.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace quorvel::cloud {

struct DeviceAuthorization {
  std::string code;
  std::string authorization_endpoint;
  std::string authorization_endpoint_code_query_param;
  std::string token_endpoint;
  std::string token_endpoint_code_header;
  std::uint64_t token_endpoint_poll_interval = 0;
  std::uint64_t token_endpoint_poll_max_attempts = 0;
};

struct PollReply {
  std::string status;
  std::string client_token;
};

// {"organization":"<org>","device_os":"linux"}: compact, in this key order, the organization escaped
// for web use (<, > and & as \u escapes, invalid UTF-8 replaced by U+FFFD).
std::string EncodeDeviceAuthorizationRequest(std::string_view organization);

Result<DeviceAuthorization> DecodeDeviceAuthorization(std::string_view body);
Result<PollReply> DecodePollReply(std::string_view body);

}  // namespace quorvel::cloud
