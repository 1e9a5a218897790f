#include "lib/systray/retired_ids.h"

#include <limits>

namespace quorvel::systray::detail {

void RetiredIds::Add(std::int32_t id) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  if (!order_.empty()) {
    Range& newest = order_.back();
    if (newest.last != kMax && newest.last + 1 == id) {
      newest.last = id;
      byFirst_[newest.first] = id;
      ++size_;
      Forget(size_ > capacity_ ? size_ - capacity_ : 0);
      return;
    }
    if (newest.first != std::numeric_limits<std::int32_t>::min() && newest.first - 1 == id) {
      byFirst_.erase(newest.first);
      newest.first = id;
      byFirst_[id] = newest.last;
      ++size_;
      Forget(size_ > capacity_ ? size_ - capacity_ : 0);
      return;
    }
  }
  order_.push_back({id, id});
  byFirst_[id] = id;
  ++size_;
  Forget(size_ > capacity_ ? size_ - capacity_ : 0);
}

void RetiredIds::Forget(std::size_t count) {
  while (count > 0 && !order_.empty()) {
    Range& oldest = order_.front();
    const auto length = static_cast<std::size_t>(static_cast<std::int64_t>(oldest.last) - oldest.first + 1);
    byFirst_.erase(oldest.first);
    if (length <= count) {
      count -= length;
      size_ -= length;
      order_.pop_front();
      continue;
    }
    oldest.first = static_cast<std::int32_t>(oldest.first + static_cast<std::int64_t>(count));
    byFirst_[oldest.first] = oldest.last;
    size_ -= count;
    count = 0;
  }
}

std::optional<std::int32_t> RetiredIds::RunEnd(std::int32_t id) const {
  auto it = byFirst_.upper_bound(id);
  if (it == byFirst_.begin()) return std::nullopt;
  --it;
  if (id > it->second) return std::nullopt;
  return it->second;
}

bool RetiredIds::Contains(std::int32_t id) const { return RunEnd(id).has_value(); }

}  // namespace quorvel::systray::detail
