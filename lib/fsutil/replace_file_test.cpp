#include "lib/fsutil/replace_file.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "lib/exec/test_support.h"

namespace quorvel::fsutil {
namespace {

using exec::testing::ReadFile;
using exec::testing::TempDir;
using exec::testing::WriteFile;

TEST(ReplaceFileTest, ReplacesTheTargetOfALinkAndKeepsTheLink) {
  TempDir dir;
  WriteFile(dir / "real.json", "old");
  std::filesystem::create_symlink(dir / "real.json", dir / "link.json");
  ASSERT_TRUE(ReplaceFile(dir / "link.json", "new", 0600));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.json"));
  EXPECT_EQ(ReadFile(dir / "real.json"), "new");
}

TEST(ReplaceFileTest, FailuresSayWhichStepFailedAndLeaveNoTemporaryFile) {
  TempDir dir;
  auto missing_folder = ReplaceFile(dir / "missing/file", "x", 0600);
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().GetCode(), kReplaceCreateFailed);

  WriteFile(dir / "file", "old");
  auto refused = ReplaceFile(dir / "file", "new", 0600,
                             [](const std::string&, const std::string&) -> Status { return Fail("refused"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().GetCode(), kReplaceWriteFailed);
  EXPECT_EQ(ReadFile(dir / "file"), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace quorvel::fsutil
