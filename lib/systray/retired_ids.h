#pragma once

// Ids taken out of the menu, remembered newest last as ranges of consecutive ids, so that a menu
// rebuilt thousands of times costs a few ranges instead of an entry per id. The oldest are
// forgotten once more than `capacity` ids are remembered.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

namespace quorvel::systray::detail {

class RetiredIds {
 public:
  explicit RetiredIds(std::size_t capacity) : capacity_(capacity) {}

  // `id` must not be remembered already (ids are not handed out again while remembered).
  void Add(std::int32_t id);
  bool Contains(std::int32_t id) const;
  // The last id of the remembered run that holds `id`; nullopt when `id` is not remembered.
  std::optional<std::int32_t> RunEnd(std::int32_t id) const;

  std::size_t Size() const { return size_; }
  std::size_t Ranges() const { return order_.size(); }

 private:
  struct Range {
    std::int32_t first;
    std::int32_t last;
  };
  void Forget(std::size_t count);

  std::size_t capacity_;
  std::size_t size_ = 0;
  std::deque<Range> order_;                       // oldest first; disjoint
  std::map<std::int32_t, std::int32_t> by_first_;  // first -> last, for look-ups
};

}  // namespace quorvel::systray::detail
