#pragma once

#include <string_view>

#include "lib/errors/error.h"

namespace quorvel::lenientjson {

// Refuses a first JSON value of `text` that holds a text (a key or a string) longer than
// kMaxTextBytes or a number longer than kMaxNumberChars: "value: a text of N bytes at byte M is
// longer than the L bytes allowed". What follows the first value is not looked at.
Status CheckTokenLengths(std::string_view text);

}  // namespace quorvel::lenientjson
