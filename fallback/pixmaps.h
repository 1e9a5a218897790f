#pragma once

// The item's icon as it crosses the bus: ARGB32 pixmaps in network byte order, several sizes.
// Pure helpers, so that the choice of size and the conversion are tested without a display.

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel::fallback {

struct Pixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;  // width * height * 4 bytes: A, R, G, B per pixel
};

// True when the pixmap is square-or-not but well-formed: positive sides and exactly 4 bytes a pixel.
bool WellFormed(const Pixmap& pixmap);

// The pixmap to draw at `size` pixels: the smallest well-formed one at least that large, else the
// largest well-formed one; nullptr when none is well-formed.
const Pixmap* Closest(const std::vector<Pixmap>& pixmaps, int size);

// The same pixels as non-premultiplied R, G, B, A (what GdkPixbuf holds); nullopt when malformed.
std::optional<std::vector<std::uint8_t>> ToRgba(const Pixmap& pixmap);

}  // namespace quorvel::fallback
