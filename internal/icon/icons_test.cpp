#include "internal/icon/icons.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/icon/assets.h"
#include "lib/testsupport/status_matchers.h"

namespace quorvel::icon {
namespace {

using ::quorvel::test::IsOk;

struct RoleFiles {
  const char* role;
  IconPair Icons::*pair;
  std::string light;
  std::string dark;  // equal to `light` where both variants are the same file
};

const std::vector<RoleFiles>& Table() {
  static const std::vector<RoleFiles> table{
      {"Connected", &Icons::Connected, "assets/icon/icon-4-white.png", "assets/icon/icon-4-black.png"},
      {"Disconnected", &Icons::Disconnected, "assets/offline_icon/offline-icon-white.png",
       "assets/offline_icon/offline-icon-black.png"},
      {"Logo", &Icons::Logo, "assets/logo/logo-white.png", "assets/logo/logo-black.png"},
      {"Orgs", &Icons::Orgs, "assets/icon/person.3.png", "assets/icon/person.3.png"},
      {"SSHSocket", &Icons::SSHSocket, "assets/icon/apple.terminal.png", "assets/icon/apple.terminal.png"},
      {"DatabaseSocket", &Icons::DatabaseSocket, "assets/icon/cylinder.split.1x2.png",
       "assets/icon/cylinder.split.1x2.png"},
      {"HTTPSocket", &Icons::HTTPSocket, "assets/icon/globe.png", "assets/icon/globe.png"},
      {"VNCSocket", &Icons::VNCSocket, "assets/icon/display.png", "assets/icon/display.png"},
      {"RDPSocket", &Icons::RDPSocket, "assets/icon/inset.filled.rectangle.on.rectangle.png",
       "assets/icon/inset.filled.rectangle.on.rectangle.png"},
      {"KubernetesSocket", &Icons::KubernetesSocket, "assets/icon/helm.png", "assets/icon/helm.png"},
      {"Elasticsearch", &Icons::Elasticsearch, "assets/icon/elasticsearch-light.png",
       "assets/icon/elasticsearch-black.png"},
      {"TCPSocket", &Icons::TCPSocket, "assets/icon/cloud.png", "assets/icon/cloud.png"},
      {"ExitNodeSocket", &Icons::ExitNodeSocket, "assets/icon/rectangle.portrait.and.arrow.right.png",
       "assets/icon/rectangle.portrait.and.arrow.right.png"},
      {"SnowflakeSocket", &Icons::SnowflakeSocket, "assets/icon/snow-white.png", "assets/icon/snow-black.png"},
  };
  return table;
}

Image Asset(const std::string& path) {
  auto bytes = ReadAsset(path);
  if (!bytes) {
    ADD_FAILURE() << bytes.error().Message();
    return {};
  }
  return Image(bytes->begin(), bytes->end());
}

TEST(LoadIcons, FillsEveryRoleFromItsFiles) {
  auto icons = LoadIcons();
  ASSERT_THAT(icons, IsOk());
  for (const auto& row : Table()) {
    SCOPED_TRACE(row.role);
    const IconPair& pair = (*icons).*row.pair;
    EXPECT_EQ(pair.Light, Asset(row.light));
    EXPECT_EQ(pair.Dark, Asset(row.dark));
    if (row.light == row.dark) {
      EXPECT_EQ(pair.Light, pair.Dark);
    } else {
      EXPECT_NE(pair.Light, pair.Dark);
    }
  }
}

struct DecodedPng {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int colorType = 0;
  std::vector<std::uint8_t> rgba;  // decoded, 4 bytes a pixel
};

// The header fields as stored in IHDR, and the pixels through libpng's full decode (which also
// checks every chunk's CRC and the compressed data).
DecodedPng Decode(const Image& bytes) {
  DecodedPng png;
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() < 33 || !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin())) {
    ADD_FAILURE() << "no PNG signature";
    return png;
  }
  if (std::string(bytes.begin() + 12, bytes.begin() + 16) != "IHDR") {
    ADD_FAILURE() << "first chunk is not IHDR";
    return png;
  }
  png.width = png_get_uint_32(bytes.data() + 16);
  png.height = png_get_uint_32(bytes.data() + 20);
  png.bitDepth = bytes[24];
  png.colorType = bytes[25];

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    ADD_FAILURE() << "libpng: " << image.message;
    return png;
  }
  image.format = PNG_FORMAT_RGBA;
  png.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, png.rgba.data(), 0, nullptr)) {
    ADD_FAILURE() << "libpng: " << image.message;
    png.rgba.clear();
  }
  png_image_free(&image);
  return png;
}

struct Rgb {
  int r, g, b;
};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kGlyph{0x3a, 0x7b, 0xd5};  // the one colour of every menu glyph

bool Near(const std::uint8_t* pixel, Rgb want) {
  return std::abs(pixel[0] - want.r) + std::abs(pixel[1] - want.g) + std::abs(pixel[2] - want.b) < 96;
}

bool Green(const std::uint8_t* pixel) { return pixel[3] > 128 && pixel[1] > pixel[0] + 60 && pixel[1] > pixel[2] + 30; }
bool Blue(const std::uint8_t* pixel) { return pixel[3] > 128 && pixel[2] > pixel[0] + 60; }
bool Grey(const std::uint8_t* pixel) {
  return std::abs(pixel[0] - pixel[1]) <= 12 && std::abs(pixel[1] - pixel[2]) <= 20;
}

// The ink of each line-art file: the light variants white, the logo's dark one black, and what
// menus show in the glyph colour. The tray icons are drawn in colours of their own.
std::optional<Rgb> InkOf(const std::string& path) {
  if (path.find("icon-4-") != std::string::npos || path.find("offline-icon-") != std::string::npos) return std::nullopt;
  if (path.ends_with("-white.png") || path.ends_with("-light.png")) return kWhite;
  if (path == "assets/logo/logo-black.png") return kBlack;
  return kGlyph;
}

// Line art in one colour on a transparent background, with a thin outline: some pixels fully
// clear, most drawn ones of the ink, and white or black art without a colour cast.
void ExpectLineArt(const DecodedPng& png, Rgb ink) {
  std::size_t clear = 0;
  std::size_t drawn = 0;
  std::size_t inked = 0;
  std::size_t wrongTone = 0;
  const bool grey = ink.r == ink.g && ink.g == ink.b;
  for (std::size_t i = 0; i + 3 < png.rgba.size(); i += 4) {
    if (png.rgba[i + 3] == 0) {
      ++clear;
      continue;
    }
    ++drawn;
    inked += png.rgba[i + 3] > 128 && Near(&png.rgba[i], ink);
    wrongTone += grey && !Grey(&png.rgba[i]);
  }
  const std::size_t pixels = png.rgba.size() / 4;
  EXPECT_GT(clear, pixels / 4) << "background is not transparent";
  EXPECT_GT(inked, pixels / 50) << "almost nothing is drawn in the ink";
  EXPECT_GT(inked * 5, drawn * 2) << "the outline outweighs the art";
  EXPECT_EQ(wrongTone, 0U) << "pixels with a colour";
}

double Luminance(double r, double g, double b) {
  const auto linear = [](double c) {
    c /= 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

// The share of pixels that stand out (contrast ratio 2.5 or more) from a background of the given
// grey level once the image is laid over it.
double Contrasting(const DecodedPng& png, int background) {
  const double back = Luminance(background, background, background);
  std::size_t standing = 0;
  for (std::size_t i = 0; i + 3 < png.rgba.size(); i += 4) {
    const double alpha = png.rgba[i + 3] / 255.0;
    const auto shown = [&](int k) { return png.rgba[i + k] * alpha + background * (1 - alpha); };
    const double front = Luminance(shown(0), shown(1), shown(2));
    standing += (std::max(front, back) + 0.05) / (std::min(front, back) + 0.05) >= 2.5;
  }
  return static_cast<double>(standing) / static_cast<double>(png.rgba.size() / 4);
}

TEST(IconAssets, EveryShownImageReadsOnLightAndOnDarkBackgrounds) {
  const auto icons = LoadIcons();
  ASSERT_THAT(icons, IsOk());
  // What the tray shows: its two icons, the Organization entry and each resource's dark image.
  std::vector<std::pair<std::string, const Image*>> shown{{"connected", &icons->Connected.Light},
                                                          {"not connected", &icons->Disconnected.Light},
                                                          {"organizations", &icons->Orgs.Light}};
  for (const auto& row : Table()) {
    if (std::string_view(row.role).ends_with("Socket") || std::string_view(row.role) == "Elasticsearch") {
      shown.emplace_back(row.role, &((*icons).*row.pair).Dark);
    }
  }
  for (const auto& [name, image] : shown) {
    SCOPED_TRACE(name);
    const DecodedPng png = Decode(*image);
    // White and light grey panels and menus, and dark ones.
    for (const int background : {255, 0xe8, 0x2d, 0x11}) EXPECT_GT(Contrasting(png, background), 0.05) << background;
  }
}

TEST(IconAssets, EveryImageIsAnRgbaPngOfTheRightSizeAndColour) {
  for (const auto& row : Table()) {
    for (const std::string& path : {row.light, row.dark}) {
      SCOPED_TRACE(path);
      const DecodedPng png = Decode(Asset(path));
      EXPECT_GE(png.width, 96U);
      EXPECT_LE(png.width, 1565U);
      EXPECT_GE(png.height, 96U);
      EXPECT_LE(png.height, 1565U);
      EXPECT_LE(std::max(png.width, png.height) * 4, std::min(png.width, png.height) * 5) << "not square";
      EXPECT_EQ(png.bitDepth, 8);
      EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
      ASSERT_EQ(png.rgba.size(), std::size_t{png.width} * png.height * 4);
      if (const auto ink = InkOf(path)) ExpectLineArt(png, *ink);
    }
  }
}

TEST(IconAssets, ConnectedMarkAddsABadgeToTheNotConnectedOne) {
  // The same mark with and without the check badge: every pixel of the plain mark is in the
  // badged one, minus the gap cut around the badge, and the badge adds pixels of its own.
  const auto icons = LoadIcons();
  ASSERT_THAT(icons, IsOk());
  const DecodedPng connected = Decode(icons->Connected.Light);
  const DecodedPng plain = Decode(icons->Disconnected.Light);
  ASSERT_EQ(connected.rgba.size(), plain.rgba.size());
  std::size_t onlyConnected = 0;
  std::size_t onlyPlain = 0;
  std::size_t plainDrawn = 0;
  for (std::size_t i = 3; i < plain.rgba.size(); i += 4) {
    const bool a = connected.rgba[i] > 128;
    const bool b = plain.rgba[i] > 128;
    onlyConnected += a && !b;
    onlyPlain += b && !a;
    plainDrawn += b;
  }
  EXPECT_GT(onlyConnected, plain.rgba.size() / 4 / 100);
  EXPECT_LT(onlyPlain, plainDrawn / 4);
}

TEST(IconAssets, TrayStatesKeepTheShieldAndDifferByShapeAndColour) {
  const auto icons = LoadIcons();
  ASSERT_THAT(icons, IsOk());
  for (const auto& [connectedPng, plainPng] : {std::pair{&icons->Connected.Light, &icons->Disconnected.Light},
                                               std::pair{&icons->Connected.Dark, &icons->Disconnected.Dark}}) {
    const DecodedPng connected = Decode(*connectedPng);
    const DecodedPng plain = Decode(*plainPng);
    ASSERT_EQ(connected.width, plain.width);
    ASSERT_EQ(connected.height, plain.height);
    // The shield's top and left edges lie where they lie without the badge.
    const auto firstDrawn = [](const DecodedPng& png, bool byColumn) {
      const std::uint32_t outer = byColumn ? png.width : png.height;
      const std::uint32_t inner = byColumn ? png.height : png.width;
      for (std::uint32_t a = 0; a < outer; ++a) {
        for (std::uint32_t b = 0; b < inner; ++b) {
          const std::uint32_t x = byColumn ? a : b;
          const std::uint32_t y = byColumn ? b : a;
          if (png.rgba[(std::size_t{y} * png.width + x) * 4 + 3] > 128) return a;
        }
      }
      return outer;
    };
    EXPECT_EQ(firstDrawn(connected, false), firstDrawn(plain, false)) << "top edge";
    EXPECT_EQ(firstDrawn(connected, true), firstDrawn(plain, true)) << "left edge";

    // Shape: the badge is a filled green disc. Below its check mark, where the plain icon has
    // nothing (the shield narrows to its tip further left), the connected one is solid green.
    const auto greenShare = [](const DecodedPng& png) {
      std::size_t n = 0;
      std::size_t green = 0;
      // In the drawings' 24-unit grid: x from 16.5 to 19, y from 20.8 to 22.2.
      for (std::uint32_t y = png.height * 208 / 240; y < png.height * 222 / 240; ++y) {
        for (std::uint32_t x = png.width * 165 / 240; x < png.width * 190 / 240; ++x) {
          ++n;
          green += Green(&png.rgba[(std::size_t{y} * png.width + x) * 4]);
        }
      }
      return static_cast<double>(green) / static_cast<double>(n);
    };
    EXPECT_GT(greenShare(connected), 0.9);
    EXPECT_LT(greenShare(plain), 0.1);

    // Colour: a blue shield when connected, a grey one (no blue, no green anywhere) when not.
    std::size_t connectedBlue = 0, plainBlue = 0, plainGreen = 0, plainGrey = 0;
    for (std::size_t i = 0; i + 3 < plain.rgba.size(); i += 4) {
      connectedBlue += Blue(&connected.rgba[i]);
      plainBlue += Blue(&plain.rgba[i]);
      plainGreen += Green(&plain.rgba[i]);
      plainGrey += plain.rgba[i + 3] > 128 && Grey(&plain.rgba[i]);
    }
    const std::size_t pixels = plain.rgba.size() / 4;
    EXPECT_GT(connectedBlue, pixels / 5);
    EXPECT_EQ(plainBlue, 0U);
    EXPECT_EQ(plainGreen, 0U);
    EXPECT_GT(plainGrey, pixels / 3);
  }
}

TEST(LoadIcons, StopsAtTheFirstUnreadableAssetWithItsError) {
  const std::string broken = "assets/icon/helm.png";
  std::vector<std::string> asked;
  auto icons = LoadIcons([&](std::string_view path) -> Result<Image> {
    asked.emplace_back(path);
    if (path == broken) {
      return Fail("open " + broken + ": permission denied");
    }
    return Image{1, 2, 3};
  });
  ASSERT_FALSE(icons);
  EXPECT_EQ(icons.error().Message(), "open assets/icon/helm.png: permission denied");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back(), broken);
  EXPECT_THAT(asked, ::testing::Contains(broken).Times(1));
  EXPECT_THAT(asked, ::testing::Not(::testing::Contains("assets/icon/cloud.png")));
}

TEST(LoadIcons, ReadsTheRolesInOrder) {
  std::vector<std::string> asked;
  auto icons = LoadIcons([&](std::string_view path) -> Result<Image> {
    asked.emplace_back(path);
    return Image(path.begin(), path.end());
  });
  ASSERT_THAT(icons, IsOk());
  std::vector<std::string> expected;
  for (const auto& row : Table()) {
    expected.push_back(row.light);
    expected.push_back(row.dark);
    const IconPair& pair = (*icons).*row.pair;
    EXPECT_EQ(std::string(pair.Light.begin(), pair.Light.end()), row.light);
    EXPECT_EQ(std::string(pair.Dark.begin(), pair.Dark.end()), row.dark);
  }
  EXPECT_EQ(asked, expected);
}

TEST(ResourceIcon, PicksTheDarkImageOfTheTypesRole) {
  auto icons = LoadIcons([](std::string_view path) -> Result<Image> { return Image(path.begin(), path.end()); });
  ASSERT_THAT(icons, IsOk());
  const struct {
    std::string type;
    const Image* want;
  } cases[] = {
      {"ssh", &icons->SSHSocket.Dark},
      {"database", &icons->DatabaseSocket.Dark},
      {"http", &icons->HTTPSocket.Dark},
      {"https", &icons->HTTPSocket.Dark},
      {"vnc", &icons->VNCSocket.Dark},
      {"rdp", &icons->RDPSocket.Dark},
      {"kubernetes", &icons->KubernetesSocket.Dark},
      {"elasticsearch", &icons->Elasticsearch.Dark},
      {"tcp", &icons->TCPSocket.Dark},
      {"tls", &icons->TCPSocket.Dark},
      {"snowflake", &icons->SnowflakeSocket.Dark},
      {"RDP", nullptr},
      {"ssh ", nullptr},
      {"", nullptr},
      {"exitnode", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResourceIcon(*icons, c.type), c.want) << "type \"" << c.type << "\"";
  }
}

}  // namespace
}  // namespace quorvel::icon
