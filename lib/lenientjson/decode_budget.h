#pragma once

// What the records decoded from a body may take, bounded by the body's size.

#include <cstddef>

namespace quorvel::lenientjson {

// Real replies decode into about twice their size; a list of empty objects into a hundred times
// theirs. The bound leaves room for the former and stops the latter early.
inline constexpr std::size_t kDecodeBudgetFloor = std::size_t{1} << 20;
inline constexpr std::size_t kDecodeBudgetPerByte = 8;
std::size_t DecodeBudget(std::size_t body_bytes);

}  // namespace quorvel::lenientjson
