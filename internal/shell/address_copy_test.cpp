#include "internal/shell/address_copy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/logs/recording_logger.h"
#include "lib/clipboard/testing/stand_in_tools.h"

namespace quorvel::shell {
namespace {

using clipboard::test::Behaviour;
using clipboard::test::StandInTools;

struct CopyCase {
  const char* name;
  bool wayland;
  bool x11;
  std::vector<std::pair<std::string, Behaviour>> tools;
  // A tool listed here received the address even when the copy then fails, as in "a failing tool".
  std::string copiedBy;  // the tool that must have been given the address; "" for none
  std::string summary;
  std::string body;
  std::string logged;
};

// Stand-ins of the desktop's tools on the search path; what the user is told, and what reached the
// tool's input.
TEST(AddressCopyTest, CopiesTheAddressAndSaysSoOrSaysWhatToInstall) {
  // A tool that does not fit the session must never be run: under X11 a lone wl-copy is ignored
  // and the body names xclip, and with no session even an installed xclip stays unused.
  const CopyCase cases[] = {
      {"wayland",
       true,
       false,
       {{"wl-copy", Behaviour::kForks}},
       "wl-copy",
       "Copied 100.64.0.7",
       "",
       "copied device address"},
      {"x11", false, true, {{"xclip", Behaviour::kForks}}, "xclip", "Copied 100.64.0.7", "", "copied device address"},
      {"wayland without a tool",
       true,
       false,
       {},
       "",
       "Could not copy 100.64.0.7",
       "Install wl-clipboard to copy from the menu.",
       "failed to copy device address"},
      {"x11 without a tool",
       false,
       true,
       {{"wl-copy", Behaviour::kExits}},
       "",
       "Could not copy 100.64.0.7",
       "Install xclip to copy from the menu.",
       "failed to copy device address"},
      {"no session",
       false,
       false,
       {{"xclip", Behaviour::kExits}},
       "",
       "Could not copy 100.64.0.7",
       "No desktop session was found to copy to.",
       "failed to copy device address"},
      {"a failing tool",
       false,
       true,
       {{"xclip", Behaviour::kFails}},
       "xclip",
       "Could not copy 100.64.0.7",
       "The clipboard tool failed.",
       "failed to copy device address"},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    StandInTools tools;
    tools.SetWayland(c.wayland);
    tools.SetX11(c.x11);
    for (const auto& [tool, behaviour] : c.tools) tools.Add(tool, behaviour);
    logs::RecordingLogger logger;
    std::vector<notifications::Notification> shown;
    AddressCopy copy(logger, [&](const notifications::Notification& n) { shown.push_back(n); });

    copy.Copy("100.64.0.7");

    // Success and failure alike give exactly one notification per Copy.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, c.summary);
    EXPECT_EQ(shown[0].body, c.body);
    EXPECT_EQ(logger.Messages(), std::vector<std::string>{c.logged});
    for (const auto& [tool, behaviour] : c.tools) {
      auto got = tools.Got(tool);
      // Only the row's copiedBy tool may have been started; every other listed tool must have no
      // record at all.
      if (tool == c.copiedBy) {
        ASSERT_TRUE(got) << tool;
        EXPECT_EQ(got->input, "100.64.0.7");
      } else {
        EXPECT_FALSE(got) << tool;
      }
    }
  }
}

TEST(AddressCopyTest, TheConfirmationIsShortAndTransient) {
  const notifications::Notification n = CopiedNotification("100.64.0.7");
  EXPECT_EQ(n.hints.at("transient"), notifications::HintValue(true));
  EXPECT_EQ(n.hints.at("urgency"), notifications::HintValue(std::uint8_t{0}));
  // Only a positive timeout is required here, not the exact value.
  EXPECT_GT(n.expireTimeoutMs, 0);
}

TEST(AddressCopyTest, AnEmptyAddressCopiesNothingAndSaysNothing) {
  StandInTools tools;
  tools.SetWayland(true);
  tools.Add("wl-copy", Behaviour::kExits);
  logs::RecordingLogger logger;
  int shown = 0;
  AddressCopy copy(logger, [&](const notifications::Notification&) { ++shown; });
  copy.Copy("");
  // Got is empty for a tool that was never run.
  EXPECT_FALSE(tools.Got("wl-copy"));
  EXPECT_EQ(shown, 0);
  EXPECT_TRUE(logger.Messages().empty());
}

}  // namespace
}  // namespace quorvel::shell
