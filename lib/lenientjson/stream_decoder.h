#pragma once

// Reads JSON straight into records while it is parsed, with no document tree in between (replies
// with thousands of entries are read every few seconds).

#include <cstddef>
#include <memory>
#include <string_view>

#include "lib/errors/error.h"
#include "lib/lenientjson/decode_budget.h"
#include "lib/lenientjson/frame.h"

namespace quorvel::lenientjson {

// Fills `root` from the first JSON value of `text`; what follows it is ignored. The value must be
// an object or null (which leaves the record as it is). What the records may take is bounded by
// DecodeBudget(text.size()), and no text or number may be longer than kMaxTextBytes or
// kMaxNumberChars; the reader's own errors quote at most an excerpt of the body. The error is the cause alone, with the
// value's path
// ("peers[0].services[2].upstream_port: cannot read -1 as an unsigned 32-bit integer").
Status DecodeObject(std::string_view text, std::unique_ptr<Frame> root);

}  // namespace quorvel::lenientjson
