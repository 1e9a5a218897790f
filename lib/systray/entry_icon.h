#pragma once

// Entry icons as hosts expect them: small PNGs. The product's images are drawn large; sent as they
// are, a menu of thousands of resources would carry megabytes on every layout fetch.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quorvel::systray::detail {

// Longer side of an entry icon on the wire.
inline constexpr int kEntryIconSize = 16;

using Png = std::shared_ptr<const std::vector<std::uint8_t>>;

// The icon to send for `png`: scaled down to kEntryIconSize (aspect kept) when larger, else as
// given; an image that cannot be decoded also goes out as given. Equal images share one result, so
// that a thousand entries with the same icon hold it once. Null for an empty image.
Png EntryIcon(std::span<const std::uint8_t> png);
Png EntryIcon(Png png);

}  // namespace quorvel::systray::detail
