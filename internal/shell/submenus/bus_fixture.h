#pragma once

// For the sub-menu tests: the real tray on a private bus, a host that mirrors its menu, the shared
// fakes of the view state, service and GUI, and a gate that holds a handler until the test opens it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/gui/testing/fake_gui_client.h"
#include "internal/logs/recording_logger.h"
#include "internal/service/testing/fake_quorvel_service.h"
#include "internal/shell/reconciler.h"
#include "internal/viewmodel/testing/fake_app_state.h"
#include "internal/viewmodel/testing/fake_device_state.h"
#include "lib/systray/host/testing/desktop.h"
#include "lib/systray/test_support.h"
#include "lib/systray/tray.h"
#include "lib/testsupport/eventually.h"
#include "lib/testsupport/journal.h"
#include "lib/testsupport/status_matchers.h"

namespace quorvel::shell::test {

using namespace std::chrono_literals;

using ::quorvel::test::Eventually;

using ::quorvel::test::IsOk;
using ::quorvel::test::Journal;
using systray_testing::Gate;

class MenuOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The item is mirrored by its bus name at once: no watcher needed.
    auto desktop = systray_testing::Desktop::Start({.watcher = false});
    ASSERT_THAT(desktop, IsOk());
    desktop_ = std::move(*desktop);
    systray::Options options = desktop_->TrayOptions("submenus-test");
    // Far beyond any render here, so that a slow machine cannot split a held render in two.
    options.maxHold = 60s;
    tray_ = std::make_unique<systray::Tray>(options);
    runner_ = std::jthread([this] { tray_->Run([] {}, [] {}); });
    ASSERT_TRUE(Eventually([&] { return !tray_->BusName().empty(); }));
    ASSERT_THAT(desktop_->MirrorItem(tray_->BusName()), IsOk());
    service.OnCall([this](const std::string& line) { journal.Add(line); });
    gui.OnCall([this](const std::string& line) { journal.Add(line); });
  }

  void TearDown() override { StopTray(); }

  // The one writer of the menu, over the parents a test put in `parents`; made at first use.
  Reconciler& Menu() {
    if (!menu_) menu_ = std::make_unique<Reconciler>(*tray_, parents);
    return *menu_;
  }

  // The writer goes before the managers (its lanes wait for their running handlers), the managers
  // before the tray.
  void StopTray() {
    menu_.reset();
    if (!tray_) return;
    tray_->Quit();
    if (runner_.joinable()) runner_.join();
    tray_.reset();
    desktop_.reset();
  }

  // The host's view of the menu once `ready` holds for it.
  std::string HostMenuWhen(const std::function<bool(const systray::host::Menu&)>& ready) {
    EXPECT_TRUE(desktop_->WaitMenu(ready)) << desktop_->Dump();
    return desktop_->Dump();
  }

  // The host's view of the menu once it shows the entry at `path`, the sub-menus on the way opened
  // as a user opens them (groups of a long list send their entries only then).
  std::string HostMenuShowing(const std::string& path) {
    const auto shown = desktop_->FindShown(path);
    EXPECT_TRUE(shown.has_value()) << shown.error().Message();
    return desktop_->Dump();
  }

  // Clicks the entry at `path` as a host does; false when the host doesn't show it.
  bool ClickPath(const std::string& path) { return desktop_->Click(path).has_value(); }
  // Clicks again until `done` holds: a click that meets the entry's handler still busy with the
  // last one is dropped, as a user's would be.
  bool ClickPathUntil(const std::string& path, const std::function<bool()>& done) {
    return desktop_->ClickUntil(path, done);
  }

  // The host's connection to the item.
  systray::host::ItemClient& Host() { return desktop_->Item(); }

  std::unique_ptr<systray_testing::Desktop> desktop_;
  std::unique_ptr<systray::Tray> tray_;
  std::jthread runner_;
  Entries parents;
  std::unique_ptr<Reconciler> menu_;

  Journal journal;
  logs::RecordingLogger logger;
  service::fakes::FakeQuorvelService service;
  gui::fakes::FakeGUIClient gui;
  viewmodel::fakes::FakeAppState appState;
  viewmodel::fakes::FakeDeviceState deviceState;
};

}  // namespace quorvel::shell::test
