/*
 * Tests the testsupport helpers. It checks that the status matchers accept and reject Results and
 * Statuses and print the error they got, and that Eventually sees a change made by another thread
 * and gives up after its bound. It also checks that Journal keeps every line from concurrent
 * writers, that TempDir removes a tree whose folders were locked, and that ScopedEnv restores the
 * variables it set or unset. Explain turns a matcher's rejection into the text a failing test
 * prints, so that text can be compared exactly.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "lib/testsupport/eventually.h"
#include "lib/testsupport/journal.h"
#include "lib/testsupport/scoped_env.h"
#include "lib/testsupport/status_matchers.h"
#include "lib/testsupport/temp_dir.h"

namespace quorvel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What a matcher says about a value it rejects: the text a failing test prints.
template <class M, class R>
std::string Explain(const M& matcher, const R& value) {
  ::testing::Matcher<const R&> m = matcher;
  ::testing::StringMatchResultListener listener;
  // The helper expects a rejection; a match fails the calling test here and still returns whatever
  // was explained.
  EXPECT_FALSE(m.MatchAndExplain(value, &listener));
  return listener.str();
}

TEST(StatusMatchersTest, MatchAndPrintTheErrorTheyGot) {
  const Status ok;
  const Result<int> not_found = Fail("failed to get state: 404 Not Found", HttpCode(404));

  EXPECT_THAT(ok, IsOk());
  EXPECT_THAT(Result<int>(3), IsOk());
  EXPECT_THAT(not_found, Not(IsOk()));
  // The explanation is the printed error after the prefix "which failed: ".
  EXPECT_EQ(Explain(IsOk(), not_found), "which failed: \"failed to get state: 404 Not Found\" [http 404]");

  EXPECT_THAT(not_found, ErrorIs("failed to get state: 404 Not Found"));
  EXPECT_THAT(not_found, ErrorIs(HasSubstr("404")));
  EXPECT_THAT(not_found, ErrorIs(HttpCode(404)));
  // A code of another kind with the same number is rejected.
  EXPECT_THAT(not_found, Not(ErrorIs(GrpcCode(404))));
  EXPECT_THAT(ok, Not(ErrorIs("anything")));
  EXPECT_EQ(Explain(ErrorIs("other"), not_found),
            "which failed with \"failed to get state: 404 Not Found\" [http 404]");
  // A success is explained as such, whatever code was asked for.
  EXPECT_EQ(Explain(ErrorIs(HttpCode(500)), ok), "which succeeded");
}

TEST(StatusMatchersTest, SentinelMatchesWrappedButNotItsText) {
  static const Error stopped = Error::Sentinel("stopped");
  const Status wrapped = Fail("poll", stopped);
  EXPECT_THAT(wrapped, ErrorIs(stopped));
  // A message equal to the sentinel's text that does not wrap it fails to match, since
  // ErrorIs(sentinel) compares codes only.
  EXPECT_THAT(Status(Fail("stopped")), Not(ErrorIs(stopped)));
}

TEST(EventuallyTest, SeesAConditionAnotherThreadSetsAndGivesUpAfterItsBound) {
  std::atomic<bool> done{false};
  // The jthread joins at the end of the test, so Eventually may run before or after the store.
  std::jthread setter([&] { done = true; });
  EXPECT_TRUE(Eventually([&] { return done.load(); }));
  // With a 20 ms bound the loop makes a few 5 ms polls, then one last check before it returns
  // false.
  EXPECT_FALSE(Eventually([] { return false; }, std::chrono::milliseconds(20)));
}

TEST(JournalTest, KeepsLinesFromSeveralThreadsInOrderOfArrival) {
  Journal journal;
  {
    // Leaving this block joins both writers, so all 200 lines are in before the checks below.
    std::jthread a([&] {
      for (int i = 0; i < 100; ++i) journal.Add("a");
    });
    std::jthread b([&] {
      for (int i = 0; i < 100; ++i) journal.Add("b" + std::to_string(i));
    });
  }
  EXPECT_EQ(journal.Size(), 200u);
  EXPECT_TRUE(journal.Contains("b99"));
  EXPECT_FALSE(journal.Contains("c"));
  // Count matches whole lines only.
  EXPECT_EQ(journal.Count("a"), 100);
  EXPECT_EQ(journal.Count("b1"), 1);
  EXPECT_TRUE(journal.WaitForSize(200));
  // Even a 1 ms bound gets a final check, which sees 200 lines and fails.
  EXPECT_FALSE(journal.WaitForSize(201, std::chrono::milliseconds(1)));
  // Each writer's own lines stay in the order it wrote them.
  int last = -1;
  for (const auto& line : journal.Lines()) {
    // Writer a's lines are interleaved arbitrarily, so only b's numbered lines are checked for
    // order.
    if (line[0] != 'b') continue;
    EXPECT_EQ(std::stoi(line.substr(1)), last + 1);
    last = std::stoi(line.substr(1));
  }
}

TEST(TempDirTest, RemovesEverythingEvenFoldersATestLocked) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.Path();
    ASSERT_TRUE(std::filesystem::is_directory(kept));
    std::filesystem::create_directories(dir.Path() / "a" / "b");
    // dir / "a/b/file" uses TempDir's operator/, which returns the path as text.
    std::ofstream(dir / "a/b/file") << "x";
    ::chmod((dir / "a/b").c_str(), 0);
    ::chmod((dir / "a").c_str(), 0);
  }
  // The folder is gone although its subfolders had no permissions, because the destructor gave
  // them back first.
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(ScopedEnvTest, RestoresSetAndUnsetVariables) {
  ::setenv("QUORVEL_TEST_SET", "before", 1);
  ::unsetenv("QUORVEL_TEST_UNSET");
  {
    // Unsetting a variable that was set saves "before" for restoring.
    ScopedEnv env("QUORVEL_TEST_SET", std::nullopt);
    env.Set("QUORVEL_TEST_UNSET", "now");
    // The second Set of the same name leaves the saved original, which was absent, untouched.
    env.Set("QUORVEL_TEST_UNSET", "again");
    EXPECT_EQ(std::getenv("QUORVEL_TEST_SET"), nullptr);
    EXPECT_STREQ(std::getenv("QUORVEL_TEST_UNSET"), "again");
  }
  EXPECT_STREQ(std::getenv("QUORVEL_TEST_SET"), "before");
  // Restored to absent, not to "now" or to an empty value.
  EXPECT_EQ(std::getenv("QUORVEL_TEST_UNSET"), nullptr);
  ::unsetenv("QUORVEL_TEST_SET");
}

}  // namespace
}  // namespace quorvel::test
