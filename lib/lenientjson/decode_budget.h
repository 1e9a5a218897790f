#pragma once

// What the records decoded from a body may hold, and the ledger that counts it while they are
// filled. Counted are the blocks the records allocate at the sizes the allocator gives them (text,
// list storage with its growth, map nodes), so the bound is on memory held, not on bytes read.

#include <cstddef>

#include "lib/errors/error.h"

namespace quorvel::lenientjson {

// Real replies decode into about three times their size; a list of empty objects into a hundred
// times theirs. The bound leaves room for the former and stops the latter early, and never passes
// the ceiling, whatever the body's size: a process holds a few decoded replies at once. At the
// ceiling an organization of about 65,000 resources still decodes (the menu shows at most 10,000 of
// them), and the held state, one decoding and the largest body stay under a quarter gigabyte.
inline constexpr std::size_t kDecodeBudgetFloor = std::size_t{1} << 20;
inline constexpr std::size_t kDecodeBudgetPerByte = 8;
inline constexpr std::size_t kDecodeBudgetCeiling = std::size_t{64} << 20;
std::size_t DecodeBudget(std::size_t body_bytes);

// The reader holds a whole text or number in memory (and quotes it in its errors) before any
// record sees it: longer ones are refused before reading starts.
inline constexpr std::size_t kMaxTextBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxNumberChars = 1024;

// The heap block a request of `bytes` takes (malloc's chunk: header, 16-byte rounding, minimum).
std::size_t BlockBytes(std::size_t bytes);
// The heap a string of `length` bytes copied into an empty std::string takes; 0 when it fits the
// string's own buffer.
std::size_t TextBytes(std::size_t length);

class DecodeLedger {
 public:
  explicit DecodeLedger(std::size_t limit) : limit_(limit) {}
  // Counts a block about to be allocated; false when the blocks held would pass the limit.
  [[nodiscard]] bool Take(std::size_t bytes);
  // A block freed (the old storage of a list that grew).
  void Give(std::size_t bytes) { held_ -= bytes; }
  std::size_t Limit() const { return limit_; }

 private:
  const std::size_t limit_;
  std::size_t held_ = 0;
};

// "the decoded records would take more than <limit> bytes".
std::unexpected<Error> OverBudget(const DecodeLedger& ledger);

}  // namespace quorvel::lenientjson
