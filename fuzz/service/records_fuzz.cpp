// Any bytes as any of the service's records (the first byte picks the record): decoding must not
// crash, and what decodes must be written and read back to the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/service/json_codec.h"

using namespace quorvel::service;

namespace {

template <class T>
void RoundTrip(std::string_view text) {
  auto decoded = DecodeJson<T>(text);
  if (!decoded) return;
  const std::string written = EncodeJson(*decoded);
  auto again = DecodeJson<T>(written);
  if (!again || EncodeJson(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 16) {
    case 0: RoundTrip<PayloadClientToken>(text); break;
    case 1: RoundTrip<PayloadExitNode>(text); break;
    case 2: RoundTrip<PayloadOrg>(text); break;
    case 3: RoundTrip<PayloadRegisterDevice>(text); break;
    case 4: RoundTrip<PayloadServiceStatus>(text); break;
    case 5: RoundTrip<VersionResponse>(text); break;
    case 6: RoundTrip<StatusResponse>(text); break;
    case 7: RoundTrip<VpnStateResponse>(text); break;
    case 8: RoundTrip<OrgsResponse>(text); break;
    case 9: RoundTrip<OrgDetails>(text); break;
    case 10: RoundTrip<ProfileResponse>(text); break;
    case 11: RoundTrip<ExitNodeResponse>(text); break;
    case 12: RoundTrip<ExitNodesResponse>(text); break;
    case 13: RoundTrip<KeyExpiryResponse>(text); break;
    case 14: RoundTrip<StateResponse>(text); break;
    default: RoundTrip<Service>(text); break;
  }
  return 0;
}
