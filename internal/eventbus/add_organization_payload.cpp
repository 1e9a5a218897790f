/*
 * Decodes the add_organization JSON text into a PayloadAddOrganization. The text is parsed with
 * member order kept, then members are walked in document order and each one whose name matches
 * Token or OrgSubdomain, ignoring case, is assigned to that field.
 */
#include "internal/eventbus/add_organization_payload.h"

#include <nlohmann/json.hpp>

#include "lib/text/text.h"

namespace quorvel::eventbus {

Result<PayloadAddOrganization> DecodePayloadAddOrganization(std::string_view text) {
  // Ordered, so that of two members naming one field the later wins, as written.
  const auto document = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return Fail("invalid add_organization payload: not JSON");
  if (!document.is_object()) return Fail("invalid add_organization payload: not a JSON object");

  PayloadAddOrganization payload;
  struct Member {
    std::string_view name;
    std::string* field;
  };
  const Member members[] = {{"Token", &payload.Token}, {"OrgSubdomain", &payload.OrgSubdomain}};
  for (const auto& [key, value] : document.items()) {
    for (const Member& member : members) {
      // A null member is skipped without clearing the field, so {"token":"a","TOKEN":null} still
      // gives Token "a".
      if (!text::EqualFold(key, member.name) || value.is_null()) continue;
      if (!value.is_string()) {
        // The message names the field from the table, never the key or value as written.
        return Fail("invalid add_organization payload: member \"" + std::string(member.name) + "\" is not a string");
      }
      *member.field = value.get<std::string>();
    }
  }
  return payload;
}

}  // namespace quorvel::eventbus
