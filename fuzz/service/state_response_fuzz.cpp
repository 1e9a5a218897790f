// Any bytes as a /state reply: decoding must not crash, and what decodes must survive being
// written and read again unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/service/json_codec.h"

using namespace quorvel::service;

namespace {

bool SameServices(const StateResponse& a, const StateResponse& b) {
  if (a.Peers.size() != b.Peers.size()) return false;
  for (std::size_t p = 0; p < a.Peers.size(); ++p) {
    const auto& x = a.Peers[p].Services;
    const auto& y = b.Peers[p].Services;
    if (x.size() != y.size()) return false;
    for (std::size_t s = 0; s < x.size(); ++s) {
      if (x[s].Name != y[s].Name || x[s].Type != y[s].Type || x[s].UpstreamPort != y[s].UpstreamPort ||
          x[s].Tags != y[s].Tags || x[s].PublicIPs.size() != y[s].PublicIPs.size()) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto state = DecodeJson<StateResponse>(text);
  if (!state) return 0;
  if (!state->Key.PrivateKey.empty() || state->Key.RuntimeKey) std::abort();
  // The reader only accepts valid UTF-8, so every text written back reads back the same.
  auto again = DecodeJson<StateResponse>(EncodeJson(*state));
  if (!again) std::abort();
  if (again->DeviceID != state->DeviceID || again->LastUpdatedAt != state->LastUpdatedAt ||
      again->Key.ExpiresAt != state->Key.ExpiresAt || !SameServices(*state, *again)) {
    std::abort();
  }
  return 0;
}
