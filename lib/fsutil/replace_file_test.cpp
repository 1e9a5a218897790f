/*
 * Checks ReplaceFile in a real temporary folder: it writes through a symbolic link, and a failure
 * carries the code of its step and leaves no file behind.
 */
#include "lib/fsutil/replace_file.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/exec/test_support.h"
#include "lib/testsupport/status_matchers.h"
#include "lib/testsupport/temp_dir.h"

namespace quorvel::fsutil {
namespace {

using exec::test::ReadFile;
using exec::test::WriteFile;
using quorvel::test::ErrorIs;
using quorvel::test::IsOk;
using quorvel::test::TempDir;

TEST(ReplaceFileTest, ReplacesTheTargetOfALinkAndKeepsTheLink) {
  TempDir dir;
  WriteFile(dir / "real.json", "old");
  std::filesystem::create_symlink(dir / "real.json", dir / "link.json");
  ASSERT_THAT(ReplaceFile(dir / "link.json", "new", 0600), IsOk());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.json"));
  EXPECT_EQ(ReadFile(dir / "real.json"), "new");
}

TEST(ReplaceFileTest, FailuresSayWhichStepFailedAndLeaveNoTemporaryFile) {
  TempDir dir;
  // The folder does not exist, so creating the temporary file fails.
  EXPECT_THAT(ReplaceFile(dir / "missing/file", "x", 0600), ErrorIs(kReplaceCreateFailed));

  WriteFile(dir / "file", "old");
  const auto refuse = [](const std::string&, const std::string&) -> Status { return Fail("refused"); };
  // A refusing rename step fails after the write, so the old contents must stay.
  EXPECT_THAT(ReplaceFile(dir / "file", "new", 0600, refuse), ErrorIs(kReplaceWriteFailed));
  EXPECT_EQ(ReadFile(dir / "file"), "old");
  // Only "file" remains, which shows the temporary file was unlinked on failure.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace quorvel::fsutil
