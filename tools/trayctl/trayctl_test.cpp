// trayctl as a user runs it, against a tray on a private desktop.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "lib/exec/process.h"
#include "lib/systray/host/testing/desktop.h"
#include "lib/systray/tray.h"

namespace quorvel::trayctl_test {
namespace {

using systray_testing::Desktop;
using systray_testing::Eventually;
using systray_testing::TrayRunner;

// Each test gets a private desktop and a tray whose menu is Resources > db_1, a separator, and a
// checked, disabled "Enabled". Clicks on db_1 are counted in clicks_ through lane_.
class Trayctl : public ::testing::Test {
 protected:
  void SetUp() override {
    auto desktop = Desktop::Start();
    ASSERT_TRUE(desktop) << desktop.error().Message();
    desktop_ = std::move(*desktop);
    systray::Options options = desktop_->TrayOptions("trayctl-test");
    options.title = "Trayctl test";
    tray_ = std::make_unique<systray::Tray>(options);
    tray_->SetTooltip("Connected");
    auto resources = tray_->AddMenuItem("Resources");
    db_ = resources->AddSubMenuItem("db_1");
    tray_->AddSeparator();
    auto status = tray_->AddMenuItemCheckbox("Enabled", "", true);
    status->Disable();
    on_db_ = lane_.Attach(*db_, [this] { ++clicks_; });
    runner_ = std::make_unique<TrayRunner>(*tray_);
    // Waits until the item is registered and its mirrored menu holds "Enabled", the last entry
    // added, so every trayctl run sees the full menu.
    ASSERT_TRUE(desktop_->WaitForItem());
    ASSERT_TRUE(desktop_->WaitMenu([](const systray::host::Menu& m) { return m.FindPath("Enabled") != nullptr; }));
  }

  // The runner holds the tray by reference, so it goes first. The desktop is reset after the tray.
  void TearDown() override {
    runner_.reset();
    tray_.reset();
    desktop_.reset();
  }

  // Prepends the binary and the desktop's address, so trayctl only reaches the private bus. A
  // failed launch is recorded as a test failure and returns an empty Completed.
  exec::Completed Run(std::vector<std::string> args) {
    args.insert(args.begin(), {TRAYCTL_PATH, "--address", desktop_->Address()});
    auto done = exec::Execute({.argv = args}, /*capture_stdout=*/true);
    EXPECT_TRUE(done) << done.error().Message();
    return done ? *done : exec::Completed{};
  }

  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<systray::Tray> tray_;
  std::unique_ptr<TrayRunner> runner_;
  std::shared_ptr<systray::MenuItem> db_;
  systray::Lane lane_;
  systray::ClickSubscription on_db_;
  std::atomic<int> clicks_{0};
};

TEST_F(Trayctl, PrintsTheMenuTheItemsAndTheTooltip) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Sub-entries are indented by two spaces and the separator prints as "----". The checkbox shows
  // "[x]" followed by "(disabled)".
  const Case cases[] = {
      {{"dump"}, "Resources\n  db_1\n----\nEnabled [x] (disabled)\n"},
      {{"items"}, tray_->BusName() + "\n"},
      {{"tooltip"}, "Trayctl test\nConnected\n"},
  };
  for (const Case& c : cases) {
    const exec::Completed done = Run(c.args);
    EXPECT_TRUE(done.status.Success()) << c.args[0] << ": " << done.status.Describe();
    EXPECT_EQ(done.stdout_text, c.out) << c.args[0];
  }
}

TEST_F(Trayctl, ClicksByPathThroughEitherMethodAndFailsOnUnknownPathsAndCommands) {
  EXPECT_TRUE(Run({"click", "Resources/db_1"}).status.Success());
  // Also waits for the lane to go idle, so the first click's handler has finished before the group
  // click is sent.
  ASSERT_TRUE(Eventually([&] { return clicks_.load() == 1 && !lane_.Busy(); }));
  EXPECT_TRUE(Run({"--group", "click", "Resources/db_1"}).status.Success());
  ASSERT_TRUE(Eventually([&] { return clicks_.load() == 2; }));

  // Status 1 is expected for an unknown path or an --item naming no item, and 2 for an unknown or
  // missing command. The final count shows that none of the failed runs clicked.
  EXPECT_EQ(Run({"click", "Resources/no such"}).status.code, 1);
  EXPECT_EQ(Run({"--item", "org.example.none", "dump"}).status.code, 1);
  EXPECT_EQ(Run({"frobnicate"}).status.code, 2);
  EXPECT_EQ(Run({}).status.code, 2);
  EXPECT_EQ(clicks_.load(), 2);
}

}  // namespace
}  // namespace quorvel::trayctl_test
