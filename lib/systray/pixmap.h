#pragma once

// The tray icon as hosts want it: ARGB32 pixmaps (bytes A, R, G, B; not premultiplied) of a few
// square sizes, made from one PNG.

#include <cstdint>
#include <span>
#include <vector>

#include "lib/errors/error.h"

namespace quorvel::systray::detail {

// 8-bit RGBA, not premultiplied, rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct Pixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;

  bool operator==(const Pixmap&) const = default;
};

// The sizes hosts draw at scale 1 and 2 (44 is 22 at scale 2). 96 and 128 serve large panels at
// scale 2 and are made only from images at least that large: upscaled they would be no sharper
// than what the host scales itself.
inline constexpr int kPixmapSizes[] = {16, 22, 24, 32, 44, 48, 64, 96, 128};
inline constexpr int kLargestAlwaysMade = 64;

Result<Image> DecodePng(std::span<const std::uint8_t> png);
Result<std::vector<std::uint8_t>> EncodePng(const Image& image);

// Area-weighted resampling in premultiplied space (no dark fringes at transparent edges).
Image Resize(const Image& source, int width, int height);

// One square pixmap per size of kPixmapSizes (see there); a non-square image is fitted and centred.
std::vector<Pixmap> MakePixmaps(const Image& image);

}  // namespace quorvel::systray::detail
