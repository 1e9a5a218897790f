// The access renewal entries on a private bus, and what a renewal does.

#include "internal/shell/submenus/key_expiry_manager.h"

#include <gtest/gtest.h>

#include "internal/shell/submenus/bus_fixture.h"

namespace quorvel::shell::test {
namespace {

// SetUp adds the reminder, its action and the profile e-mail entry in the hidden or disabled state
// the menu starts with. It then marks a profile as available with "acme" as the current
// organization, so Render returns a value and login receives "acme".
class KeyExpiryOnBus : public MenuOnBus {
 protected:
  void SetUp() override {
    MenuOnBus::SetUp();
    // If the bus fixture failed, tray_ cannot be used, so the test stops on that failure.
    if (HasFatalFailure()) return;
    reminder = tray_->AddMenuItem("Loading...");
    reminder->Disable();
    reminder->Hide();
    reminderAction = tray_->AddMenuItem("Click here to renew your access...");
    reminderAction->Hide();
    profileEmail = tray_->AddMenuItem("user@example.com");
    parents = {.keyExpiryReminder = reminder, .keyExpiryReminderAction = reminderAction, .profileEmail = profileEmail};
    appState.SetProfileAvailable(true);
    appState.SetCurrentOrg("acme");
  }

  // Kept by the fixture, past the writer whose lanes run its handlers.
  KeyExpiryManager* Manager(LoginFunction login) {
    KeyExpiryManager::Options options;
    // Reports go into the journal so tests can check their order among the login, GUI and service
    // lines.
    options.reportMessage = [this](std::string_view message) { journal.Add("report: " + std::string(message)); };
    managers.push_back(
        std::make_unique<KeyExpiryManager>(logger, service, gui, appState, std::move(login), std::move(options)));
    // ServeReminder is called right after construction, so a click on the reminder action reaches
    // this manager.
    managers.back()->ServeReminder(*reminderAction);
    return managers.back().get();
  }

  void Render(KeyExpiryManager& manager) {
    std::optional<submenus::KeyExpiryRender> render = manager.Render();
    // An unset render (no profile) applies nothing, which leaves the menu exactly as SetUp built
    // it.
    if (!render) return;
    Menu().Apply({.keyExpiryReminder = render->reminder, .keyExpiryReminderAction = render->reminderAction});
    Menu().Apply(SubMenu::kAccount, render->account);
  }

  std::shared_ptr<systray::MenuItem> reminder;
  std::shared_ptr<systray::MenuItem> reminderAction;
  std::shared_ptr<systray::MenuItem> profileEmail;
  std::vector<std::unique_ptr<KeyExpiryManager>> managers;
};

// Records the organization and the register flag and always succeeds with "new-token", which the
// renewal then hands to ReAuthKey.
LoginFunction Approving(Journal& journal) {
  return [&journal](const std::string& org, bool registerDevice) -> Result<std::string> {
    journal.Add("login " + org + (registerDevice ? " register" : ""));
    return std::string("new-token");
  };
}

TEST_F(KeyExpiryOnBus, NoProfileChangesNothing) {
  appState.SetProfileAvailable(false);
  appState.SetSecondsLeft(3600);
  auto manager = Manager(Approving(journal));
  Render(*manager);
  // The marker is added after the render, so once the host shows it, every earlier change has
  // reached the host too.
  tray_->AddMenuItem("marker");
  EXPECT_EQ(HostMenuShowing("marker"),
            "Loading... (hidden) (disabled)\n"
            "Click here to renew your access... (hidden)\n"
            "user@example.com\n"
            "marker\n");
}

TEST_F(KeyExpiryOnBus, ReminderOnlyInTheLastWeekAndEntriesMadeOnce) {
  auto manager = Manager(Approving(journal));
  // Before the first expiry fetch the line shows the initial text.
  Render(*manager);
  const std::string initial = viewmodel::FormatKeyExpiry(1);
  // This only waits for the account line to appear; the returned menu is not checked.
  HostMenuShowing("user@example.com/" + initial);

  // 10 days is 864000 seconds, outside the last week, so the reminder pair stays hidden. Rendering
  // twice checks that the account entries are not added again.
  appState.SetSecondsLeft(10 * 86400);
  Render(*manager);
  Render(*manager);
  EXPECT_EQ(HostMenuShowing("user@example.com/Your access expires in 1 week"),
            "Loading... (hidden) (disabled)\n"
            "Click here to renew your access... (hidden)\n"
            "user@example.com\n"
            "  Your access expires in 1 week (disabled)\n"
            "  ----\n"
            "  Renew your access\n");

  // 3 days is 259200 seconds, inside the last week: the reminder shows the warning text, its
  // action becomes visible, and the account line takes the same text.
  appState.SetSecondsLeft(3 * 86400);
  Render(*manager);
  const std::string soon = "\u26A0\uFE0F Your access expires in 3 days";
  EXPECT_EQ(HostMenuShowing("user@example.com/" + soon), soon +
                                                             " (disabled)\n"
                                                             "Click here to renew your access...\n"
                                                             "user@example.com\n"
                                                             "  " +
                                                             soon +
                                                             " (disabled)\n"
                                                             "  ----\n"
                                                             "  Renew your access\n");
}

TEST_F(KeyExpiryOnBus, ApprovedRenewalShowsIndicatorThenDialog) {
  // Three days left makes the reminder action visible, so both entries can be clicked.
  appState.SetSecondsLeft(3 * 86400);
  auto manager = Manager(Approving(journal));
  Render(*manager);
  Render(*manager);
  // Expected order: login with registration, indicator open, ReAuthKey with the token from login,
  // indicator close, then the success dialog.
  const std::vector<std::string> renewal = {"login acme register", "Open loading_indicator Renewing your access...",
                                            "ReAuthKey new-token", "Close",
                                            "Open message_dialog Your access has been successfully renewed."};
  // Both clickable entries renew, each through its one handler.
  for (const std::string path : {"user@example.com/Renew your access", "Click here to renew your access..."}) {
    // Each click's lines are compared from this offset, so the second click is checked apart from
    // the first.
    const std::size_t start = journal.Size();
    ASSERT_TRUE(ClickPath(path)) << path;
    // Handlers run on lanes apart from the click, so the test waits for all five lines.
    ASSERT_TRUE(Eventually([&] { return journal.Size() == start + renewal.size(); })) << path;
    const auto lines = journal.Lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(start), lines.end()), renewal) << path;
  }
}

TEST_F(KeyExpiryOnBus, RefusedLoginOnlyLogsAndReports) {
  // No seconds left are set, yet the account's renew entry still exists and is clicked.
  auto manager = Manager([](const std::string&, bool) -> Result<std::string> { return Fail("access denied"); });
  Render(*manager);
  ASSERT_TRUE(ClickPath("user@example.com/Renew your access"));
  ASSERT_TRUE(Eventually([&] { return journal.Size() == 1; }));
  // A refused login produces only the report: no indicator opens and ReAuthKey is never called.
  EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"report: failed to log into org (acme): access denied"}));
  const auto entries = logger.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "failed to login");
  EXPECT_EQ(entries[0].fields, R"({"current_org":"acme","error":"access denied"})");
}

TEST_F(KeyExpiryOnBus, RefusedReAuthenticationClosesTheIndicator) {
  // A refused ReAuthKey reports before the indicator closes, and no success dialog follows.
  service.reAuthKey = [] { return Status(Fail("key rejected")); };
  auto manager = Manager(Approving(journal));
  Render(*manager);
  ASSERT_TRUE(ClickPath("user@example.com/Renew your access"));
  ASSERT_TRUE(Eventually([&] { return journal.Size() == 5; }));
  EXPECT_EQ(journal.Lines(),
            (std::vector<std::string>{"login acme register", "Open loading_indicator Renewing your access...",
                                      "ReAuthKey new-token",
                                      "report: failed to re-authenticate for org (acme): key rejected", "Close"}));
  EXPECT_TRUE(logger.Contains("failed to re-authenticate"));
}

}  // namespace
}  // namespace quorvel::shell::test
