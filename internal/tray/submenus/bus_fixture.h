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

#include "internal/api/testing/fake_quorvel_service.h"
#include "internal/ipc/testing/fake_gui_client.h"
#include "internal/logs/recording_logger.h"
#include "internal/viewmodel/testing/fake_app_state.h"
#include "internal/viewmodel/testing/fake_device_state.h"
#include "lib/systray/host/host.h"
#include "lib/systray/host/private_bus.h"
#include "lib/systray/test_support.h"
#include "lib/systray/tray.h"
#include "lib/testsupport/eventually.h"

namespace quorvel::tray::test {

using namespace std::chrono_literals;

// Bounds against hangs on a loaded machine; never a timing check.
inline constexpr auto kPatience = 30s;

using ::quorvel::test::Eventually;

using systray::testing::Gate;

// A journal several fakes and handlers write to, in the order things happened.
class Journal {
 public:
  void Add(const std::string& line) {
    std::lock_guard lock(mu_);
    lines_.push_back(line);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return lines_.size();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class MenuOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bus = systray::host::PrivateBus::Start();
    ASSERT_TRUE(bus) << bus.error().Message();
    bus_ = std::move(*bus);
    auto desktop = systray::host::HostBus::Connect(bus_->Address());
    ASSERT_TRUE(desktop) << desktop.error().Message();
    desktop_ = std::move(*desktop);
    systray::Options options;
    options.id = "submenus-test";
    options.busAddress = bus_->Address();
    // Far beyond any render here, so that a slow machine cannot split a held render in two.
    options.maxHold = 60s;
    options.log = [](systray::LogLevel, std::string_view) {};
    tray_ = std::make_unique<systray::Tray>(options);
    runner_ = std::jthread([this] { tray_->Run([] {}, [] {}); });
    ASSERT_TRUE(Eventually([&] { return !tray_->BusName().empty(); }));
    client_ = std::make_unique<systray::host::ItemClient>(*desktop_, tray_->BusName());
    ASSERT_TRUE(client_->StartMirror());
    service.OnCall([this](const std::string& line) { journal.Add(line); });
    gui.OnCall([this](const std::string& line) { journal.Add(line); });
  }

  void TearDown() override { StopTray(); }

  // Managers made by a test go before the tray (their lanes wait for running handlers).
  void StopTray() {
    if (!tray_) return;
    tray_->Quit();
    if (runner_.joinable()) runner_.join();
    client_.reset();
    tray_.reset();
    desktop_.reset();
    bus_.reset();
  }

  std::function<systray::UpdateHold()> Hold() {
    return [this] { return tray_->HoldUpdates(); };
  }

  // The host's view of the menu once `ready` holds for it.
  std::string HostMenuWhen(const std::function<bool(const systray::host::Menu&)>& ready) {
    EXPECT_TRUE(client_->WaitUntil(ready, kPatience)) << client_->Mirror().Dump();
    return client_->Mirror().Dump();
  }

  // The host's view of the menu once it shows `item` titled `title`.
  std::string HostMenuShowing(const std::string& path) {
    return HostMenuWhen([&](const systray::host::Menu& menu) { return menu.FindPath(path) != nullptr; });
  }

  // Clicks the entry at `path` as a host does; false when the host doesn't show it.
  bool ClickPath(const std::string& path) {
    const systray::host::Entry* entry = nullptr;
    if (!client_->WaitUntil([&](const systray::host::Menu& m) { return m.FindPath(path) != nullptr; }, kPatience)) {
      return false;
    }
    const auto menu = client_->Mirror();
    entry = menu.FindPath(path);
    return entry != nullptr && client_->Event(entry->id, "clicked").has_value();
  }

  std::unique_ptr<systray::host::PrivateBus> bus_;
  std::unique_ptr<systray::host::HostBus> desktop_;
  std::unique_ptr<systray::Tray> tray_;
  std::jthread runner_;
  std::unique_ptr<systray::host::ItemClient> client_;

  Journal journal;
  logs::RecordingLogger logger;
  api::fakes::FakeQuorvelService service;
  ipc::fakes::FakeGUIClient gui;
  viewmodel::fakes::FakeAppState appState;
  viewmodel::fakes::FakeDeviceState deviceState;
};

}  // namespace quorvel::tray::test
