#pragma once

// The "add_organization" event's payload: JSON text sent by the GUI process, decoded by the
// subscriber that adds the organization.

#include <string_view>

#include "internal/eventbus/eventbus.h"
#include "lib/errors/error.h"

namespace quorvel::eventbus {

// Decodes {"Token": ..., "OrgSubdomain": ...}. Member names match without regard to letter case
// (the later of two members for one field wins), other members are ignored, and a missing or null
// member is empty text. Fails when the text is not a JSON object or a member is not a string. The
// error never quotes the payload: it carries the organization's token.
Result<PayloadAddOrganization> DecodePayloadAddOrganization(std::string_view text);

}  // namespace quorvel::eventbus
