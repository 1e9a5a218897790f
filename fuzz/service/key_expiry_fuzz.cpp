// Any bytes as a /key/expiry reply: decoding must not crash, and a decoded reply must read back
// the same after being written.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/service/json_codec.h"
#include "internal/service/rfc3339.h"

using namespace quorvel::service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto reply = DecodeJson<KeyExpiryResponse>(text);
  if (!reply) return 0;
  auto again = DecodeJson<KeyExpiryResponse>(EncodeJson(*reply));
  if (!again || again->SecondsUntilExpiry != reply->SecondsUntilExpiry) std::abort();
  // The expiry text goes on to the time parser; a parsed time must format and parse back to itself.
  if (auto parsed = ParseRFC3339(reply->Expiry)) {
    auto back = ParseRFC3339(FormatRFC3339(*parsed));
    if (!back || *back != *parsed) std::abort();
  }
  return 0;
}
