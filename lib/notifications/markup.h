#pragma once

// Notification bodies may carry a little markup (servers that advertise "body-markup" read <b>,
// <i>, <a>); text from outside goes in escaped so that it is shown, never read as markup.

#include <string>
#include <string_view>

namespace quorvel::notifications {

// `text` with &, < and > written as entities.
std::string EscapeMarkup(std::string_view text);

}  // namespace quorvel::notifications
