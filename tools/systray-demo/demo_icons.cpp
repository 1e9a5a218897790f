/*
 * Draws the demo's icons in code and returns them as PNG bytes. Each icon is a shape test over
 * pixel coordinates. Render samples it 4x4 times per pixel to get antialiased alpha in one colour.
 * libpng's simplified write API then encodes the pixels into a memory buffer.
 */
#include "tools/systray-demo/demo_icons.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace quorvel::systray::demo {
namespace {

// Renders `coverage(x, y)` (0..1, sampled 4x4 per pixel) in one colour.
std::vector<std::uint8_t> Render(int size, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                 const std::function<bool(double, double)>& inside) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size * size * 4));
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int hits = 0;
      for (int sy = 0; sy < 4; ++sy) {
        // Sample points sit at the centres of a 4x4 grid inside the pixel, e.g. x+0.125 … x+0.875.
        for (int sx = 0; sx < 4; ++sx) hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
      }
      std::uint8_t* p = &pixels[static_cast<std::size_t>((y * size + x) * 4)];
      p[0] = r;
      p[1] = g;
      p[2] = b;
      // Alpha is the covered fraction of 16 samples: 16 hits give 255, 8 give 127, none gives a
      // fully transparent pixel.
      p[3] = static_cast<std::uint8_t>(hits * 255 / 16);
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(size);
  image.height = static_cast<png_uint_32>(size);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t bytes = 0;
  // The first call passes no buffer and only stores the needed size in bytes; the second call
  // writes into a vector of that size.
  png_image_write_to_memory(&image, nullptr, &bytes, 0, pixels.data(), 0, nullptr);
  std::vector<std::uint8_t> out(bytes);
  png_image_write_to_memory(&image, out.data(), &bytes, 0, pixels.data(), 0, nullptr);
  // Trimmed to the size the second call reports it actually wrote.
  out.resize(bytes);
  return out;
}

}  // namespace

std::vector<std::uint8_t> TrayIconPng() {
  return Render(64, 0x1f, 0x8a, 0xc0, [](double x, double y) {
    const double d = std::hypot(x - 32, y - 32);
    // Centred at (32, 32): a ring 8 px wide between radii 20 and 28, plus a solid dot of radius 9.
    return (d > 20 && d < 28) || d < 9;
  });
}

std::vector<std::uint8_t> ResourceIconPng() {
  return Render(16, 0x30, 0x30, 0x30, [](double x, double y) {
    const double cx = 8;
    const auto ellipse = [&](double top) { return std::hypot((x - cx) / 6.0, (y - top) / 2.0); };
    // A point is on a rim when its normalised ellipse distance is within 0.18 of 1; the ellipses
    // have radii 6 by 2, centred at rows 4 and 12.
    const bool rims = std::abs(ellipse(4) - 1) < 0.18 || (y > 4 && std::abs(ellipse(12) - 1) < 0.18);
    // The sides are 1.4 px wide vertical bands at x = 2 and x = 14, i.e. cx ± 6, joining the two
    // rims.
    const bool sides = y > 4 && y < 12 && (std::abs(x - 2) < 0.7 || std::abs(x - 14) < 0.7);
    return rims || sides;
  });
}

}  // namespace quorvel::systray::demo
