/*
 * Checks that each marker name is claimed once per runtime directory, and that every claim
 * succeeds when there is nowhere to put the marker.
 */
#include "internal/desktop/login_marker.h"

#include <gtest/gtest.h>
#include <string>

#include "lib/testsupport/temp_dir.h"

namespace quorvel::desktop {
namespace {

TEST(LoginMarker, EachNameIsClaimedOnceAndWithoutAPlaceToMarkEveryClaimSucceeds) {
  ::quorvel::test::TempDir dir;
  const std::string runtime = dir.Path().string();
  EXPECT_TRUE(ClaimOncePerLogin(runtime, "no-tray-notice"));
  EXPECT_FALSE(ClaimOncePerLogin(runtime, "no-tray-notice"));
  EXPECT_TRUE(ClaimOncePerLogin(runtime, "gnome-extension-notice")) << "names are independent";

  // Telling twice beats never telling.
  EXPECT_TRUE(ClaimOncePerLogin("", "no-tray-notice"));
  EXPECT_TRUE(ClaimOncePerLogin("", "no-tray-notice"));
  // A directory that does not exist makes open fail with an error other than EEXIST, so both
  // claims succeed.
  const std::string missing = dir / "gone";
  EXPECT_TRUE(ClaimOncePerLogin(missing, "no-tray-notice"));
  EXPECT_TRUE(ClaimOncePerLogin(missing, "no-tray-notice"));
}

}  // namespace
}  // namespace quorvel::desktop
