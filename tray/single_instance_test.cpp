/*
 * Tests path choice and locking in a temporary directory: the runtime directory is preferred and
 * the bus address separates sessions, four unusable runtime directories fall back to ~/.quorvel
 * named with the host, the lock is exclusive and freed on release or on SIGKILL of its holder, and
 * symbolic links and other users' files are refused.
 */
#include "tray/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "lib/testsupport/status_matchers.h"
#include "lib/testsupport/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::test::IsOk;

class InstanceLockTest : public ::testing::Test {
 protected:
  LockEnvironment Env() const {
    // Both directories lie under the test's directory, owned by this process's uid; the space in
    // the host name checks FileSafe.
    return {.runtimeDir = dir_ / "run",
            .home = dir_ / "home",
            .busAddress = "unix:path=/bus-a",
            .hostName = "desk one",
            .uid = ::geteuid()};
  }
  test::TempDir dir_;
};

TEST_F(InstanceLockTest, LivesInTheRuntimeDirectoryElseInTheHomeNamedForHostAndSession) {
  std::filesystem::create_directories(dir_ / "run");
  std::filesystem::create_directories(dir_ / "home");
  const LockEnvironment env = Env();
  auto inRuntime = InstanceLockPath(env);
  ASSERT_THAT(inRuntime, IsOk());
  EXPECT_TRUE(inRuntime->starts_with(dir_ / "run/quorvel-tray-")) << *inRuntime;

  LockEnvironment otherBus = env;
  otherBus.busAddress = "unix:path=/bus-b";
  EXPECT_NE(*InstanceLockPath(otherBus), *inRuntime) << "another session's tray is not refused";

  struct Case {
    const char* label;
    std::optional<std::string> runtimeDir;
  };
  for (const Case& c : {Case{"unset", std::nullopt}, Case{"relative", std::string("run")},
                        Case{"missing", dir_ / "nowhere"}, Case{"another user's", dir_ / "run"}}) {
    SCOPED_TRACE(c.label);
    LockEnvironment fallback = env;
    fallback.runtimeDir = c.runtimeDir;
    // The directory exists, but a uid that owns neither it nor the home makes both branches fail.
    if (std::string(c.label) == "another user's") fallback.uid = env.uid + 1;
    auto path = InstanceLockPath(fallback);
    if (fallback.uid != env.uid) {
      // The home is not that user's either: no place at all.
      EXPECT_FALSE(path);
      continue;
    }
    ASSERT_THAT(path, IsOk());
    EXPECT_TRUE(path->starts_with(dir_ / "home/.quorvel/quorvel-tray-desk_one-")) << *path;
  }

  LockEnvironment nowhere = env;
  nowhere.runtimeDir.reset();
  nowhere.home.reset();
  EXPECT_FALSE(InstanceLockPath(nowhere));
}

TEST_F(InstanceLockTest, OneHolderUntilItEndsHoweverItEnds) {
  const std::string path = dir_ / "tray.lock";
  auto first = InstanceLock::TryAcquire(path, ::geteuid());
  ASSERT_TRUE(first && first->has_value());
  // A second open in the same process is a new open file description, so its flock conflicts and
  // reports the lock as held.
  auto second = InstanceLock::TryAcquire(path, ::geteuid());
  ASSERT_THAT(second, IsOk());
  EXPECT_FALSE(second->has_value());
  first->reset();
  auto third = InstanceLock::TryAcquire(path, ::geteuid());
  ASSERT_TRUE(third && third->has_value());
  third->reset();

  // A holder killed with SIGKILL releases it too.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  // The child takes the lock itself, reports y or n over the pipe and waits in pause until it is
  // killed.
  if (holder == 0) {
    auto held = InstanceLock::TryAcquire(path, ::geteuid());
    const char outcome = held && held->has_value() ? 'y' : 'n';
    [[maybe_unused]] auto written = ::write(ready[1], &outcome, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char outcome = 0;
  ASSERT_EQ(::read(ready[0], &outcome, 1), 1);
  ::close(ready[0]);
  // Taken while the child surely holds the lock, since its byte was already read.
  auto whileHeld = InstanceLock::TryAcquire(path, ::geteuid());
  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  // Asserted only after the child is killed and reaped, so a failed assertion never leaves it
  // running.
  ASSERT_EQ(outcome, 'y');
  ASSERT_THAT(whileHeld, IsOk());
  EXPECT_FALSE(whileHeld->has_value());
  auto after = InstanceLock::TryAcquire(path, ::geteuid());
  ASSERT_THAT(after, IsOk());
  EXPECT_TRUE(after->has_value());
}

TEST_F(InstanceLockTest, RefusesALinkOrAnotherUsersFile) {
  const std::string target = dir_ / "target";
  const std::string link = dir_ / "link.lock";
  std::filesystem::create_symlink(target, link);
  EXPECT_FALSE(InstanceLock::TryAcquire(link, ::geteuid()));
  // O_NOFOLLOW makes the open fail on the link instead of creating its target.
  EXPECT_FALSE(std::filesystem::exists(target)) << "created through the link";
  // The file is created by this uid, so the ownership check against uid+1 fails.
  EXPECT_FALSE(InstanceLock::TryAcquire(dir_ / "theirs.lock", ::geteuid() + 1));
}

}  // namespace
}  // namespace quorvel
