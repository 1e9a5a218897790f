#pragma once

// The payload of the GUI's "add_organization" action: JSON text, decoded by the tray when it adds
// the organization.

#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace quorvel::gui {

struct PayloadAddOrganization {
  std::string Token;
  std::string OrgSubdomain;
};

// Decodes {"Token": ..., "OrgSubdomain": ...}. Member names match without regard to letter case
// (the later of two members for one field wins), other members are ignored, and a missing or null
// member is empty text. Fails when the text is not a JSON object or a member is not a string. The
// error never quotes the payload: it carries the organization's token.
Result<PayloadAddOrganization> DecodePayloadAddOrganization(std::string_view text);

}  // namespace quorvel::gui
