#include "lib/clipboard/clipboard.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/clipboard/testing/stand_in_tools.h"
#include "lib/testsupport/eventually.h"
#include "lib/testsupport/status_matchers.h"

namespace quorvel::clipboard {
namespace {

using namespace std::chrono_literals;
using ::quorvel::test::ErrorIs;
using ::quorvel::test::Eventually;
using ::quorvel::test::IsOk;
using test::Behaviour;
using test::StandInTools;
using ::testing::ElementsAre;

// Children of this process that ended and were not waited for.
int ZombieChildren() {
  int zombies = 0;
  DIR* proc = ::opendir("/proc");
  // The result is -1 when /proc cannot be opened; that never equals 0, so a check for zero zombies
  // fails rather than passes.
  if (proc == nullptr) return -1;
  while (const dirent* entry = ::readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    // Entries that are not processes, or that ended meanwhile, have no readable stat line and are
    // skipped.
    if (!std::getline(stat, line)) continue;
    // The command name in parentheses may hold spaces or ')', so the fields are read after the
    // last ')'. The first two fields there are the state letter and the parent pid.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    pid_t parent = 0;
    std::istringstream rest(line.substr(close + 1));
    if (rest >> state >> parent && parent == ::getpid() && state == 'Z') ++zombies;
  }
  ::closedir(proc);
  return zombies;
}

struct ToolCase {
  const char* name;
  bool wayland;
  bool x11;
  std::vector<std::string> installed;
  std::string used;  // "" : none may be used
  std::vector<std::string> args;
};

TEST(ClipboardTest, TheSessionsToolGetsTheTextOnItsInput) {
  const ToolCase cases[] = {
      {"wayland", true, false, {"wl-copy", "xclip", "xsel"}, "wl-copy", {}},
      {"x11", false, true, {"wl-copy", "xclip", "xsel"}, "xclip", {"-selection", "clipboard"}},
      {"x11 with xsel only", false, true, {"xsel"}, "xsel", {"--clipboard", "--input"}},
      {"wayland without wl-copy uses xwayland", true, true, {"xclip"}, "xclip", {"-selection", "clipboard"}},
      {"wayland without any x display", true, false, {"xclip", "xsel"}, "", {}},
      {"x11 never uses wl-copy", false, true, {"wl-copy"}, "", {}},
  };
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.name);
    StandInTools tools;
    tools.SetWayland(c.wayland);
    tools.SetX11(c.x11);
    for (const std::string& tool : c.installed) tools.Add(tool, Behaviour::kExits);

    auto copied = Copy("100.64.0.7");
    if (c.used.empty()) {
      EXPECT_THAT(copied, ErrorIs(kNoTool));
      for (const std::string& tool : c.installed) EXPECT_FALSE(tools.Got(tool)) << tool;
      continue;
    }
    ASSERT_THAT(copied, IsOk());
    EXPECT_EQ(*copied, c.used);
    auto got = tools.Got(c.used);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->args, c.args);
    EXPECT_EQ(got->input, "100.64.0.7") << "no newline, nothing else";
    for (const std::string& tool : c.installed) {
      if (tool != c.used) {
        EXPECT_FALSE(tools.Got(tool)) << tool;
      }
    }
  }
}

// The text never passes through a shell or a command line, whatever it holds.
TEST(ClipboardTest, TextReachesTheToolByteForByte) {
  StandInTools tools;
  tools.SetX11(true);
  tools.Add("xclip", Behaviour::kExits);
  // Shell substitutions, quotes, a word starting with a dash and a trailing newline must all
  // arrive unchanged, and none may add an argument.
  const std::string text = "fd7a::1 $(touch /tmp/x) `id`; -o 'q' \"dq\"\n";
  ASSERT_THAT(Copy(text), IsOk());
  auto got = tools.Got("xclip");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->input, text);
  EXPECT_THAT(got->args, ElementsAre("-selection", "clipboard"));
}

TEST(ClipboardTest, WithoutAToolTheErrorNamesThePackage) {
  const struct {
    bool wayland, x11;
    std::string message;
  } cases[] = {
      {true, false, "no clipboard tool: install wl-clipboard"},
      {true, true, "no clipboard tool: install wl-clipboard"},
      {false, true, "no clipboard tool: install xclip"},
      {false, false, "no desktop session to copy to"},
  };
  for (const auto& c : cases) {
    StandInTools tools;
    tools.SetWayland(c.wayland);
    tools.SetX11(c.x11);
    EXPECT_THAT(Copy("100.64.0.7"), ErrorIs(c.message));
    EXPECT_THAT(Copy("100.64.0.7"), ErrorIs(kNoTool));
  }
  StandInTools tools;
  tools.SetWayland(true);
  // CurrentSession prefers Wayland, so Wayland is switched off before the X11 check.
  EXPECT_EQ(ToolPackage(CurrentSession()), "wl-clipboard");
  tools.SetWayland(false);
  tools.SetX11(true);
  EXPECT_EQ(ToolPackage(CurrentSession()), "xclip");
}

TEST(ClipboardTest, AFailingToolMakesWayForTheNextAndTheLastFailureIsReported) {
  StandInTools tools;
  tools.SetX11(true);
  tools.Add("xclip", Behaviour::kFails);
  tools.Add("xsel", Behaviour::kExits);
  auto copied = Copy("100.64.0.7");
  ASSERT_THAT(copied, IsOk());
  EXPECT_EQ(*copied, "xsel");
  EXPECT_EQ(tools.Got("xsel")->input, "100.64.0.7");

  tools.Add("xsel", Behaviour::kFails);
  EXPECT_THAT(Copy("100.64.0.7"), ErrorIs("xsel: exit status 1"));
}

// A tool that forks to serve the selection returns at once; one that serves it in the foreground is
// left running after the bound. Neither is left unreaped.
TEST(ClipboardTest, ToolsThatKeepServingAreNeitherWaitedForNorLeftAsZombies) {
  for (const Behaviour behaviour : {Behaviour::kForks, Behaviour::kStays}) {
    StandInTools tools;
    tools.SetWayland(true);
    tools.Add("wl-copy", behaviour);
    ASSERT_THAT(Copy("100.64.0.7", {.bound = 200ms}), IsOk());
    EXPECT_EQ(tools.Got("wl-copy")->input, "100.64.0.7");
    const pid_t running = tools.LeftRunning("wl-copy");
    ASSERT_GT(running, 0);
    EXPECT_EQ(::kill(running, 0), 0) << "still serving the selection";
    if (behaviour == Behaviour::kStays) ::kill(running, SIGKILL);
    EXPECT_TRUE(Eventually([] { return ZombieChildren() == 0; }));
  }
}

}  // namespace
}  // namespace quorvel::clipboard
