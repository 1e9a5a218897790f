// Any bytes as the add-organization payload: decoding must not crash, a failure must not quote the
// payload (it carries a token), and what decodes must encode and decode back to the same fields.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/gui/add_organization_payload.h"

using namespace quorvel::gui;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto payload = DecodePayloadAddOrganization(text);
  if (!payload) {
    const std::string& message = payload.error().Message();
    if (!message.starts_with("invalid add_organization payload: ") || message.size() > 100) std::abort();
    return 0;
  }
  const std::string written = nlohmann::json{{"Token", payload->Token}, {"OrgSubdomain", payload->OrgSubdomain}}.dump();
  auto again = DecodePayloadAddOrganization(written);
  if (!again || again->Token != payload->Token || again->OrgSubdomain != payload->OrgSubdomain) std::abort();
  return 0;
}
