/*
 * Tests the embedded asset lookup: unknown or malformed paths give the standard not-found message,
 * and every listed path is a PNG under one of three folders that reads back non-empty.
 */
#include "internal/icon/assets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvel::icon {
namespace {

TEST(ReadAsset, MissingPathIsAnError) {
  // Empty, folder-only, absolute, dot-dot and trailing-newline paths all miss because lookup
  // compares whole strings.
  for (const char* path : {"assets/icon/nothing.png", "", "assets/icon", "/assets/icon/globe.png",
                           "assets/icon/../icon/globe.png", "assets/icon/globe.png\n"}) {
    auto bytes = ReadAsset(path);
    ASSERT_FALSE(bytes) << path;
    EXPECT_EQ(bytes.error().Message(), "open " + std::string(path) + ": file does not exist");
  }
}

TEST(ReadAsset, TreeHoldsTheThreeFoldersOfPngs) {
  const auto paths = AssetPaths();
  ASSERT_FALSE(paths.empty());
  for (const auto path : paths) {
    EXPECT_THAT(std::string(path), ::testing::MatchesRegex("assets/(icon|logo|offline_icon)/[^/]+\\.png"));
    auto bytes = ReadAsset(path);
    ASSERT_TRUE(bytes) << path;
    EXPECT_FALSE(bytes->empty());
  }
}

}  // namespace
}  // namespace quorvel::icon
