/*
 * Tests the pixmap helpers without a display. It covers the choice of size among several squares,
 * the rejection of malformed pixmaps by all three functions, and the byte reordering.
 */
#include "fallback/pixmaps.h"

#include <gtest/gtest.h>

namespace quorvel::fallback {
namespace {

// The data is zero-filled and exactly side * side * 4 bytes long, so the pixmap is well-formed for
// sides 1 to 4096.
Pixmap Square(int side) {
  return {side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side * side * 4), 0)};
}

TEST(Pixmaps, ClosestIsTheSmallestAtLeastAsLargeElseTheLargest) {
  const std::vector<Pixmap> offered = {Square(48), Square(16), Square(22), Square(32)};
  struct Case {
    int size;
    int expected;
  } cases[] = {{16, 16}, {20, 22}, {22, 22}, {24, 32}, {33, 48}, {64, 48}, {1, 16}};
  for (const Case& c : cases) {
    const Pixmap* chosen = Closest(offered, c.size);
    ASSERT_NE(chosen, nullptr) << c.size;
    EXPECT_EQ(chosen->width, c.expected) << "tray size " << c.size;
  }
}

TEST(Pixmaps, MalformedPixmapsAreNeverChosenNorConverted) {
  Pixmap shortData = Square(64);
  shortData.argb.pop_back();
  const Pixmap negative{-2, -2, std::vector<std::uint8_t>(16)};
  // A side of 1 << 20 is over the 4096 limit, whatever the data length.
  const Pixmap huge{1 << 20, 1 << 20, {}};
  // A width * height * 4 that overflows 32 bits to exactly the given length must not pass either.
  const Pixmap wrapping{65536, 16384, {}};
  // Pixmap{} has zero sides and no data.
  for (const Pixmap& bad : {shortData, negative, huge, wrapping, Pixmap{}}) {
    EXPECT_FALSE(WellFormed(bad));
    EXPECT_FALSE(ToRgba(bad).has_value());
  }
  const std::vector<Pixmap> offered = {shortData, Square(16)};
  ASSERT_NE(Closest(offered, 64), nullptr);
  EXPECT_EQ(Closest(offered, 64)->width, 16);
  // With only a malformed pixmap, the result is nullptr, even though its side fits.
  EXPECT_EQ(Closest({shortData}, 16), nullptr);
}

TEST(Pixmaps, NetworkOrderArgbBecomesRgba) {
  // Two pixels in one row. The second pixel's alpha of 0x80 moves to the end unchanged; no
  // premultiplying happens.
  const Pixmap pixmap{2, 1, {0xff, 0x10, 0x20, 0x30, 0x80, 0xaa, 0xbb, 0xcc}};
  const auto rgba = ToRgba(pixmap);
  ASSERT_TRUE(rgba.has_value());
  EXPECT_EQ(*rgba, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0xff, 0xaa, 0xbb, 0xcc, 0x80}));
}

}  // namespace
}  // namespace quorvel::fallback
