/*
 * Decodes the add_organization JSON payload into Token and OrgSubdomain, matching member names
 * through lenientjson. Failure messages name only the member, never its value.
 */
#include "internal/gui/add_organization_payload.h"

#include <array>

#include <nlohmann/json.hpp>

#include "lib/lenientjson/lenient_json.h"

namespace quorvel::gui {

Result<PayloadAddOrganization> DecodePayloadAddOrganization(std::string_view text) {
  // Ordered, so that of two members naming one field the later wins, as written.
  const auto document = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return Fail("invalid add_organization payload: not JSON");
  if (!document.is_object()) return Fail("invalid add_organization payload: not a JSON object");

  PayloadAddOrganization payload;
  static constexpr std::array<std::string_view, 2> kNames{"Token", "OrgSubdomain"};
  // fields is indexed in step with kNames, so the index MatchKey returns picks the string to fill.
  // The two arrays must keep the same order.
  std::string* const fields[] = {&payload.Token, &payload.OrgSubdomain};
  for (const auto& [key, value] : document.items()) {
    const auto index = lenientjson::MatchKey(kNames, key);
    if (!index) continue;
    if (!lenientjson::Read(value, *fields[*index])) {
      return Fail("invalid add_organization payload: member \"" + std::string(kNames[*index]) + "\" is not a string");
    }
  }
  return payload;
}

}  // namespace quorvel::gui
