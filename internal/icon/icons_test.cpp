#include "internal/icon/icons.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "internal/icon/assets.h"

namespace quorvel::icon {
namespace {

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
  ASSERT_TRUE(icons) << icons.error().Message();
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

enum class Ink { White, Black };

// Line art in one colour on a transparent background, with a thin outline of the opposite tone:
// some pixels fully clear, most drawn ones of the ink, and the outline a band around them.
void ExpectLineArt(const DecodedPng& png, Ink ink) {
  std::size_t clear = 0;
  std::size_t drawn = 0;
  std::size_t inked = 0;
  std::size_t wrongTone = 0;
  const int want = ink == Ink::White ? 255 : 0;
  for (std::size_t i = 0; i + 3 < png.rgba.size(); i += 4) {
    if (png.rgba[i + 3] == 0) {
      ++clear;
      continue;
    }
    ++drawn;
    // Anti-aliased pixels between the art and its outline count for the tone they are nearer.
    inked += std::abs(png.rgba[i] - want) < 128;
    // Only grey tones: no colour cast anywhere.
    wrongTone += std::abs(png.rgba[i] - png.rgba[i + 1]) > 8 || std::abs(png.rgba[i + 1] - png.rgba[i + 2]) > 8;
  }
  const std::size_t pixels = png.rgba.size() / 4;
  EXPECT_GT(clear, pixels / 4) << "background is not transparent";
  EXPECT_GT(inked, pixels / 50) << "almost nothing is drawn";
  EXPECT_GT(inked * 5, drawn * 2) << "the outline outweighs the art";
  EXPECT_EQ(wrongTone, 0U) << "pixels with a colour";
}

// The share of pixels that stand out from a background of the given grey level once the image is
// laid over it.
double Contrasting(const DecodedPng& png, int background) {
  std::size_t standing = 0;
  for (std::size_t i = 0; i + 3 < png.rgba.size(); i += 4) {
    const double alpha = png.rgba[i + 3] / 255.0;
    const double shown = png.rgba[i] * alpha + background * (1 - alpha);
    standing += std::abs(shown - background) > 96;
  }
  return static_cast<double>(standing) / static_cast<double>(png.rgba.size() / 4);
}

TEST(IconAssets, EveryImageReadsOnLightAndOnDarkBackgrounds) {
  for (const auto& row : Table()) {
    for (const std::string& path : {row.light, row.dark}) {
      SCOPED_TRACE(path);
      const DecodedPng png = Decode(Asset(path));
      // White panels and menus, and dark ones.
      EXPECT_GT(Contrasting(png, 255), 0.05);
      EXPECT_GT(Contrasting(png, 0), 0.05);
    }
  }
}

TEST(IconAssets, EveryImageIsAnRgbaPngOfTheRightSizeAndColour) {
  for (const auto& row : Table()) {
    for (const auto& [path, ink] : {std::pair{row.light, Ink::White},
                                    std::pair{row.dark, row.light == row.dark ? Ink::White : Ink::Black}}) {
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
      ExpectLineArt(png, ink);
    }
  }
}

TEST(IconAssets, ConnectedMarkAddsABadgeToTheNotConnectedOne) {
  // The same mark with and without the check badge: every pixel of the plain mark is in the
  // badged one, minus the gap cut around the badge, and the badge adds pixels of its own.
  const auto icons = LoadIcons();
  ASSERT_TRUE(icons) << icons.error().Message();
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

TEST(IconAssets, TrayStatesKeepTheShieldSizeAndDifferByABoldBadge) {
  const auto icons = LoadIcons();
  ASSERT_TRUE(icons) << icons.error().Message();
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
    // The badge is a filled disc: below its check mark, where the plain icon has nothing (the
    // shield narrows to its tip further left), the connected one is solid ink.
    const int ink = connectedPng == &icons->Connected.Light ? 255 : 0;
    const auto inkedShare = [ink](const DecodedPng& png) {
      std::size_t n = 0;
      std::size_t inked = 0;
      // In the drawings' 24-unit grid: x from 16.5 to 19, y from 20.8 to 22.2.
      for (std::uint32_t y = png.height * 208 / 240; y < png.height * 222 / 240; ++y) {
        for (std::uint32_t x = png.width * 165 / 240; x < png.width * 190 / 240; ++x) {
          ++n;
          const std::size_t at = (std::size_t{y} * png.width + x) * 4;
          inked += png.rgba[at + 3] > 128 && std::abs(png.rgba[at] - ink) < 128;
        }
      }
      return static_cast<double>(inked) / static_cast<double>(n);
    };
    EXPECT_GT(inkedShare(connected), 0.9);
    EXPECT_LT(inkedShare(plain), 0.1);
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
  ASSERT_TRUE(icons);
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
  ASSERT_TRUE(icons);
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
