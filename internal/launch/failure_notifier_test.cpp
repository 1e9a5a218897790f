#include "internal/launch/failure_notifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/launch/test_harness.h"

namespace quorvel::launch {
namespace {

using namespace std::chrono_literals;

// A notifier on a clock the test moves, keeping what it would show.
struct NotifierWithClock {
  std::chrono::steady_clock::time_point now{};
  std::vector<notifications::Notification> shown;
  FailureNotifier notifier{[this](const notifications::Notification& n) { shown.push_back(n); },
                           [this] { return now; }};
};

std::vector<std::string> Summaries(const std::vector<notifications::Notification>& shown) {
  std::vector<std::string> summaries;
  for (const auto& n : shown) summaries.push_back(n.summary);
  return summaries;
}

// A click on an RDP resource on a machine without the client: told once, not at every click of
// the same minute, and told again after it.
TEST(FailureNotifierTest, AMissingProgramIsToldOncePerResourceAndMinute) {
  NotifierWithClock n;
  Harness h;  // its own reporter is replaced by the notifier's below
  auto launcher = New(h.logger, h.gui, h.appState, h.tray, n.notifier.Reporter());

  launcher->Open(resource("rdp", "desktop"));
  n.now += 30s;
  launcher->Open(resource("rdp", "desktop"));
  launcher->Open(resource("rdp", "other desktop"));
  EXPECT_EQ(Summaries(n.shown), (std::vector<std::string>{"Could not open desktop", "Could not open other desktop"}));

  n.now += 30s;
  launcher->Open(resource("rdp", "desktop"));
  EXPECT_EQ(Summaries(n.shown), (std::vector<std::string>{"Could not open desktop", "Could not open other desktop",
                                                          "Could not open desktop"}));
  EXPECT_EQ(h.logger.Messages(), std::vector<std::string>(4, "failed to open RDP")) << "every failure is still logged";
}

TEST(FailureNotifierTest, SaysWhichResourceAndWhyInPlainWords) {
  const struct {
    LaunchFailure failure;
    std::string summary;
    std::string body;
  } cases[] = {
      {{"db", FailureReason::kProgramNotInstalled, "TablePlus"},
       "Could not open db",
       "It opens with TablePlus, which is not installed on this computer."},
      {{"windows-jump", FailureReason::kProgramNotInstalled, "a remote desktop client",
        "FreeRDP (freerdp2-x11) or Remmina"},
       "Could not open windows-jump",
       "It opens with a remote desktop client, which is not installed on this computer. Install FreeRDP "
       "(freerdp2-x11) or Remmina."},
      {{"db", FailureReason::kTerminalNotInstalled, "psql"},
       "Could not open db",
       "It opens in a terminal window, and none of the supported terminal programs is installed."},
      {{"a\nb", FailureReason::kUnsafeName, "ssh"},
       "Could not open a b",
       "Its name or saved settings contain characters that cannot safely be passed on to the program that "
       "opens it."},
      // Names reach the bus as valid UTF-8, and the body holds no markup of theirs.
      {{"x & <y>\xff", FailureReason::kProgramNotInstalled, "<b>tool</b>"},
       "Could not open x & <y>\xef\xbf\xbd",
       "It opens with &lt;b&gt;tool&lt;/b&gt;, which is not installed on this computer."},
  };
  for (const auto& c : cases) {
    const notifications::Notification n = FailureNotification(c.failure);
    EXPECT_EQ(n.summary, c.summary);
    EXPECT_EQ(n.body, c.body);
    EXPECT_EQ(n.hints.at("urgency"), notifications::HintValue(std::uint8_t{1}));
  }
}

}  // namespace
}  // namespace quorvel::launch
