/*
 * Turns a PNG into the tray's ARGB pixmaps, and an Image back into a PNG. DecodePng yields 8-bit
 * RGBA through libpng's simplified API. MakePixmaps fits that image into each listed square size
 * with Resize. Resize works in two passes over premultiplied doubles, using per-cell weights from
 * Coverage, so transparent pixels add nothing to their neighbours' colour. Failures come back as
 * Fail results carrying libpng's message.
 */
#include "lib/systray/pixmap.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace quorvel::systray::detail {
namespace {

// Larger images are refused rather than decoded into a huge buffer.
constexpr png_uint_32 kMaxSide = 4096;

// Ties the png_image to scope, so png_image_free runs on every return path, including the failure
// returns after a read has begun; copying is off so it cannot run twice.
struct PngImage {
  png_image image{};
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&image); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

// Weights of the source cells that cover destination cell `i` when `source` cells map onto
// `destination` cells.
struct Span {
  int first = 0;
  std::vector<double> weights;
};

// Destination cell i spans [i*scale, (i+1)*scale) in source units, and each source cell weighs by
// how much of it lies inside that span. For source 3 and destination 2, scale is 1.5: cell 0
// covers source cells 0 and 1 with overlaps 1 and 0.5, which normalise to 2/3 and 1/3.
std::vector<Span> Coverage(int source, int destination) {
  std::vector<Span> spans(static_cast<std::size_t>(destination));
  const double scale = static_cast<double>(source) / destination;
  for (int i = 0; i < destination; ++i) {
    const double begin = i * scale;
    const double end = (i + 1) * scale;
    Span& span = spans[static_cast<std::size_t>(i)];
    span.first = std::clamp(static_cast<int>(std::floor(begin)), 0, source - 1);
    const int last = std::clamp(static_cast<int>(std::ceil(end)) - 1, span.first, source - 1);
    double total = 0;
    for (int s = span.first; s <= last; ++s) {
      const double w = std::min<double>(end, s + 1) - std::max<double>(begin, s);
      span.weights.push_back(std::max(w, 0.0));
      total += span.weights.back();
    }
    // Weights sum to 1; if every overlap were zero, the covered cells would share equally.
    for (double& w : span.weights) w = total > 0 ? w / total : 1.0 / static_cast<double>(span.weights.size());
  }
  return spans;
}

}  // namespace

Result<Image> DecodePng(std::span<const std::uint8_t> png) {
  if (png.empty()) return Fail("empty image");
  PngImage decoder;
  if (png_image_begin_read_from_memory(&decoder.image, png.data(), png.size()) == 0) {
    return Fail(std::string("failed to read png: ") + decoder.image.message);
  }
  if (decoder.image.width == 0 || decoder.image.height == 0 || decoder.image.width > kMaxSide ||
      decoder.image.height > kMaxSide) {
    return Fail("png size out of range");
  }
  // Set before finish_read, so libpng converts any colour type to 8-bit RGBA and PNG_IMAGE_SIZE
  // sizes the buffer for that format.
  decoder.image.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = static_cast<int>(decoder.image.width);
  out.height = static_cast<int>(decoder.image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(decoder.image));
  if (png_image_finish_read(&decoder.image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    return Fail(std::string("failed to decode png: ") + decoder.image.message);
  }
  return out;
}

Result<std::vector<std::uint8_t>> EncodePng(const Image& image) {
  PngImage encoder;
  encoder.image.width = static_cast<png_uint_32>(image.width);
  encoder.image.height = static_cast<png_uint_32>(image.height);
  encoder.image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the bytes needed; the second call writes, and size then
  // holds the bytes actually written.
  if (png_image_write_to_memory(&encoder.image, nullptr, &size, 0, image.rgba.data(), 0, nullptr) == 0) {
    return Fail(std::string("failed to encode png: ") + encoder.image.message);
  }
  std::vector<std::uint8_t> out(size);
  if (png_image_write_to_memory(&encoder.image, out.data(), &size, 0, image.rgba.data(), 0, nullptr) == 0) {
    return Fail(std::string("failed to encode png: ") + encoder.image.message);
  }
  out.resize(size);
  return out;
}

Image Resize(const Image& source, int width, int height) {
  const auto xs = Coverage(source.width, width);
  const auto ys = Coverage(source.height, height);
  // Premultiplied rows, resampled horizontally first.
  std::vector<double> horizontal(static_cast<std::size_t>(width) * source.height * 4);
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < width; ++x) {
      double acc[4] = {0, 0, 0, 0};
      const Span& span = xs[static_cast<std::size_t>(x)];
      for (std::size_t k = 0; k < span.weights.size(); ++k) {
        const std::size_t at = (static_cast<std::size_t>(y) * source.width + span.first + k) * 4;
        // Colour is weighted by alpha in 0..1 while alpha is summed alone, so the horizontal
        // buffer holds premultiplied colour and coverage.
        const double alpha = source.rgba[at + 3] / 255.0;
        for (int c = 0; c < 3; ++c) acc[c] += span.weights[k] * source.rgba[at + c] * alpha;
        acc[3] += span.weights[k] * alpha;
      }
      const std::size_t to = (static_cast<std::size_t>(y) * width + x) * 4;
      std::copy(acc, acc + 4, horizontal.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  Image out;
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const Span& span = ys[static_cast<std::size_t>(y)];
    for (int x = 0; x < width; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < span.weights.size(); ++k) {
        const std::size_t at = ((span.first + k) * static_cast<std::size_t>(width) + x) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += span.weights[k] * horizontal[at + c];
      }
      const std::size_t to = (static_cast<std::size_t>(y) * width + x) * 4;
      const double alpha = acc[3];
      for (int c = 0; c < 3; ++c) {
        // Dividing by the summed alpha undoes the premultiplying. Halving an opaque red pixel with
        // a transparent black one gives 127.5 over alpha 0.5, so red stays 255 at alpha 128
        // instead of darkening to 127.
        const double value = alpha > 0 ? acc[c] / alpha : 0;
        out.rgba[to + c] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
      }
      out.rgba[to + 3] = static_cast<std::uint8_t>(std::clamp(std::lround(alpha * 255.0), 0L, 255L));
    }
  }
  return out;
}

std::vector<Pixmap> MakePixmaps(const Image& image) {
  std::vector<Pixmap> pixmaps;
  const int longer = std::max(image.width, image.height);
  for (int size : kPixmapSizes) {
    // Sizes ascend, so once one passes both 64 and the longer side every later one does too: a
    // 100x50 image gets all sizes up to 96.
    if (size > kLargestAlwaysMade && size > longer) break;
    // Fit the longer side, keep the aspect ratio, centre on a transparent square.
    const int w = std::max(1, static_cast<int>(std::lround(static_cast<double>(image.width) * size / longer)));
    const int h = std::max(1, static_cast<int>(std::lround(static_cast<double>(image.height) * size / longer)));
    const Image scaled = (w == image.width && h == image.height) ? image : Resize(image, w, h);
    Pixmap pixmap;
    pixmap.width = size;
    pixmap.height = size;
    pixmap.argb.assign(static_cast<std::size_t>(size) * size * 4, 0);
    const int left = (size - w) / 2;
    const int top = (size - h) / 2;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::size_t from = (static_cast<std::size_t>(y) * w + x) * 4;
        const std::size_t to = (static_cast<std::size_t>(y + top) * size + (x + left)) * 4;
        // Pixels outside the fitted area keep the transparent zeros from assign.
        pixmap.argb[to + 0] = scaled.rgba[from + 3];
        pixmap.argb[to + 1] = scaled.rgba[from + 0];
        pixmap.argb[to + 2] = scaled.rgba[from + 1];
        pixmap.argb[to + 3] = scaled.rgba[from + 2];
      }
    }
    pixmaps.push_back(std::move(pixmap));
  }
  return pixmaps;
}

}  // namespace quorvel::systray::detail
