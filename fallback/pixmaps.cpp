/*
 * Checks, chooses and converts the item's ARGB pixmaps for display. WellFormed guards both Closest
 * and ToRgba. So neither function reads a pixmap whose byte length disagrees with its sides.
 */
#include "fallback/pixmaps.h"

#include <algorithm>
#include <cstddef>

namespace quorvel::fallback {

bool WellFormed(const Pixmap& pixmap) {
  // Bounded before multiplying: a hostile size must not overflow into a "valid" length.
  constexpr std::int32_t kMaxSide = 4096;
  // With both sides at most 4096, the size_t product is at most 4096 * 4096 * 4 = 67,108,864, so
  // it cannot wrap.
  if (pixmap.width <= 0 || pixmap.height <= 0 || pixmap.width > kMaxSide || pixmap.height > kMaxSide) return false;
  const auto bytes = static_cast<std::size_t>(pixmap.width) * static_cast<std::size_t>(pixmap.height) * 4;
  return pixmap.argb.size() == bytes;
}

const Pixmap* Closest(const std::vector<Pixmap>& pixmaps, int size) {
  const Pixmap* smallestFitting = nullptr;
  const Pixmap* largest = nullptr;
  for (const Pixmap& pixmap : pixmaps) {
    if (!WellFormed(pixmap)) continue;
    const int side = std::max(pixmap.width, pixmap.height);
    // Only a strictly larger or smaller side replaces the current choice, so ties keep the first
    // one seen.
    if (largest == nullptr || side > std::max(largest->width, largest->height)) largest = &pixmap;
    if (side >= size &&
        (smallestFitting == nullptr || side < std::max(smallestFitting->width, smallestFitting->height))) {
      smallestFitting = &pixmap;
    }
  }
  // Example with sides 16, 22, 32 and 48: size 33 picks 48. Size 64 has no fitting pixmap and
  // falls back to the largest, 48.
  return smallestFitting != nullptr ? smallestFitting : largest;
}

std::optional<std::vector<std::uint8_t>> ToRgba(const Pixmap& pixmap) {
  if (!WellFormed(pixmap)) return std::nullopt;
  std::vector<std::uint8_t> rgba(pixmap.argb.size());
  // Each 4-byte group rotates left by one, so A,R,G,B becomes R,G,B,A. For example ff 10 20 30
  // becomes 10 20 30 ff.
  for (std::size_t i = 0; i + 3 < pixmap.argb.size(); i += 4) {
    rgba[i] = pixmap.argb[i + 1];
    rgba[i + 1] = pixmap.argb[i + 2];
    rgba[i + 2] = pixmap.argb[i + 3];
    rgba[i + 3] = pixmap.argb[i];
  }
  return rgba;
}

}  // namespace quorvel::fallback
