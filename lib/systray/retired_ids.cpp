/*
 * Keeps retired ids as disjoint runs in a deque, oldest first, for forgetting, mirrored in a map
 * from each run's first id to its last, for look-ups. Only the newest run grows, so ids retired in
 * order stay one run.
 */
#include "lib/systray/retired_ids.h"

#include <limits>

namespace quorvel::systray::detail {

void RetiredIds::Add(std::int32_t id) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  if (!order_.empty()) {
    Range& newest = order_.back();
    // The kMax check keeps last + 1 from overflowing; [5,7] plus 8 becomes [5,8].
    if (newest.last != kMax && newest.last + 1 == id) {
      newest.last = id;
      by_first_[newest.first] = id;
      ++size_;
      Forget(size_ > capacity_ ? size_ - capacity_ : 0);
      return;
    }
    // The map is keyed by first, so the old key is erased before the new one is written.
    if (newest.first != std::numeric_limits<std::int32_t>::min() && newest.first - 1 == id) {
      by_first_.erase(newest.first);
      newest.first = id;
      by_first_[id] = newest.last;
      ++size_;
      Forget(size_ > capacity_ ? size_ - capacity_ : 0);
      return;
    }
  }
  order_.push_back({id, id});
  by_first_[id] = id;
  ++size_;
  Forget(size_ > capacity_ ? size_ - capacity_ : 0);
}

void RetiredIds::Forget(std::size_t count) {
  while (count > 0 && !order_.empty()) {
    Range& oldest = order_.front();
    // 64-bit, as a run may hold more ids than int32 can count.
    const auto length = static_cast<std::size_t>(static_cast<std::int64_t>(oldest.last) - oldest.first + 1);
    by_first_.erase(oldest.first);
    if (length <= count) {
      count -= length;
      size_ -= length;
      order_.pop_front();
      continue;
    }
    // The oldest run is trimmed at its front: capacity 3 with [1,2] and [5,6] forgets one id,
    // leaving [2,2].
    oldest.first = static_cast<std::int32_t>(oldest.first + static_cast<std::int64_t>(count));
    by_first_[oldest.first] = oldest.last;
    size_ -= count;
    count = 0;
  }
}

std::optional<std::int32_t> RetiredIds::RunEnd(std::int32_t id) const {
  // Runs are disjoint, so only the last run starting at or before id can hold it.
  auto it = by_first_.upper_bound(id);
  if (it == by_first_.begin()) return std::nullopt;
  --it;
  if (id > it->second) return std::nullopt;
  return it->second;
}

bool RetiredIds::Contains(std::int32_t id) const { return RunEnd(id).has_value(); }

}  // namespace quorvel::systray::detail
