// What GNOME Shell's stand-in on a private bus says about the AppIndicator extension, read as the
// tray reads it.

#include "internal/desktop/gnome_extensions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/desktop/testing/fake_gnome_shell.h"
#include "lib/systray/host/testing/desktop.h"
#include "lib/testsupport/status_matchers.h"

namespace quorvel::desktop {
namespace {

using namespace std::chrono_literals;
using ::quorvel::test::ErrorIs;
using ::quorvel::test::IsOk;

class GnomeExtensionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto desktop = systray_testing::Desktop::Start({.watcher = false});
    ASSERT_THAT(desktop, IsOk());
    desktop_ = std::move(*desktop);
  }

  void StartShell(std::map<std::string, double> extensions, test::FakeGnomeShell::Options options = {}) {
    shell_.reset();
    auto shell = test::FakeGnomeShell::Start(desktop_->Address(), std::move(extensions), options);
    ASSERT_THAT(shell, IsOk());
    shell_ = std::move(*shell);
  }

  std::unique_ptr<systray_testing::Desktop> desktop_;
  std::unique_ptr<test::FakeGnomeShell> shell_;
};

TEST_F(GnomeExtensionsTest, StatesFromTheShell) {
  struct Case {
    double shell;
    ExtensionState expected;
  } cases[] = {{1, ExtensionState::kEnabled}, {2, ExtensionState::kDisabled}, {6, ExtensionState::kDisabled},
               {3, ExtensionState::kBroken},  {4, ExtensionState::kBroken},   {99, ExtensionState::kBroken}};
  for (const Case& c : cases) EXPECT_EQ(StateFromShell(c.shell), c.expected) << c.shell;

  // Either identifier counts; an enabled one wins over one that is off.
  StartShell({{kAppIndicatorUuids[0], test::kDisabled}, {kAppIndicatorUuids[1], test::kEnabled}});
  auto found = QueryAppIndicator(desktop_->Address(), 5s);
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ(found->state, ExtensionState::kEnabled);
  EXPECT_EQ(found->uuid, kAppIndicatorUuids[1]);
  EXPECT_EQ(found->name, "AppIndicator and KStatusNotifierItem Support");
}

// A shell that answers with more than it should: what is not needed is skipped, and a reply past
// any sane size is refused rather than read.
TEST_F(GnomeExtensionsTest, RepliesAreReadForTheirFewKeysAndAFloodIsRefused) {
  struct Case {
    int padding;
    bool refused;
  } cases[] = {{100, false}, {kMaxExtensionInfoEntries + 10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.padding);
    StartShell({{kAppIndicatorUuids[0], test::kDisabled}}, {.padding_entries = c.padding});
    auto found = QueryAppIndicator(desktop_->Address(), 5s);
    if (c.refused) {
      EXPECT_THAT(found, ErrorIs(::testing::HasSubstr("reply too large")));
      continue;
    }
    ASSERT_THAT(found, IsOk());
    EXPECT_EQ(found->state, ExtensionState::kDisabled);
    EXPECT_EQ(found->name, "Ubuntu AppIndicators");
  }
}

}  // namespace
}  // namespace quorvel::desktop
