#include "lib/lenientjson/decode_budget.h"

#include <algorithm>
#include <string>

namespace quorvel::lenientjson {

std::size_t DecodeBudget(std::size_t body_bytes) {
  if (body_bytes >= (kDecodeBudgetCeiling - kDecodeBudgetFloor) / kDecodeBudgetPerByte) return kDecodeBudgetCeiling;
  return kDecodeBudgetFloor + kDecodeBudgetPerByte * body_bytes;
}

std::size_t BlockBytes(std::size_t bytes) {
  constexpr std::size_t kHeader = sizeof(std::size_t);
  constexpr std::size_t kMinimum = 4 * sizeof(std::size_t);
  return std::max(kMinimum, (bytes + kHeader + 15) & ~std::size_t{15});
}

std::size_t TextBytes(std::size_t length) {
  constexpr std::size_t kInPlace = 15;  // std::string's own buffer
  if (length <= kInPlace) return 0;
  // Assigning into an empty string asks for at least twice its in-place capacity.
  return BlockBytes(std::max(length, 2 * kInPlace) + 1);
}

bool DecodeLedger::Take(std::size_t bytes) {
  held_ += bytes;
  return held_ <= limit_;
}

}  // namespace quorvel::lenientjson
