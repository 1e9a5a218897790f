// The program's tray (real managers, view state and service client) against the simulated
// background service, on a private bus with a desktop host; the GUI process is a recording fake.
// The refresh pass is put an hour away, so what the menu shows here comes from the start alone.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "internal/ipc/testing/fake_gui_client.h"
#include "internal/logs/recording_logger.h"
#include "internal/tray/new_tray.h"
#include "internal/versions/versions.h"
#include "lib/systray/host/host.h"
#include "lib/systray/host/private_bus.h"
#include "lib/systray/test_support.h"
#include "tools/sim-service/sim_process.h"

namespace quorvel::tray {
namespace {

using namespace std::chrono_literals;
namespace host = systray::host;
using systray::testing::Eventually;

constexpr auto kPatience = 30s;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { old_ ? (void)setenv(name_, old_->c_str(), 1) : (void)unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class TrayOnSimService : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / ("tray-sim-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(home_);
    auto bus = host::PrivateBus::Start();
    ASSERT_TRUE(bus) << bus.error().Message();
    bus_ = std::move(*bus);
    auto desktop = host::HostBus::Connect(bus_->Address());
    ASSERT_TRUE(desktop) << desktop.error().Message();
    desktop_ = std::move(*desktop);
    auto watcher = host::Watcher::Start(*desktop_);
    ASSERT_TRUE(watcher) << watcher.error().Message();
    watcher_ = std::move(*watcher);
  }

  void TearDown() override {
    if (platform_) platform_->Quit();
    if (runner_.joinable()) runner_.join();
    client_.reset();
    tray_.reset();
    platform_.reset();
    sim_.reset();
    env_.clear();
    watcher_.reset();
    desktop_.reset();
    bus_.reset();
    std::filesystem::remove_all(home_);
  }

  // The sample scenario with `version` as the service's version.
  std::string ScenarioWithVersion(const std::string& version) {
    std::ifstream in(SAMPLE_SCENARIO);
    std::stringstream text;
    text << in.rdbuf();
    std::string scenario = text.str();
    const std::string sample = R"("version": "1.8.3")";
    scenario.replace(scenario.find(sample), sample.size(), R"("version": ")" + version + "\"");
    const auto path = home_ / "scenario.json";
    std::ofstream(path) << scenario;
    return path.string();
  }

  void Start(const std::vector<std::string>& simArgs) {
    auto sim = simservice::SimProcess::Start(SIM_SERVICE_BINARY, simArgs);
    ASSERT_TRUE(sim) << sim.error().Message();
    sim_ = std::move(*sim);
    // For the whole run: the token, the preferences and the desktop's bus are read later too.
    env_.push_back(std::make_unique<ScopedEnv>("HOME", home_.string()));
    env_.push_back(std::make_unique<ScopedEnv>(kServiceSocketVariable, sim_->SocketPath()));
    env_.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_->Address()));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (home_ / "config").string()));

    systray::Options platformOptions;
    platformOptions.id = "tray-sim-test";
    platformOptions.busAddress = bus_->Address();
    platformOptions.log = [](systray::LogLevel, std::string_view) {};
    platform_ = std::make_unique<systray::Tray>(platformOptions);
    Options options;
    options.refreshInterval = 1h;
    options.serveGui = false;
    tray_ = New(logger_, versions_, {.Conn = nullptr, .Client = gui_}, *platform_, options);
    runStarted_ = std::chrono::steady_clock::now();
    runner_ = std::jthread([this] { tray_->Run(); });
    ASSERT_TRUE(Eventually([&] { return !platform_->BusName().empty(); }, kPatience));
    client_ = std::make_unique<host::ItemClient>(*desktop_, platform_->BusName());
    ASSERT_TRUE(client_->StartMirror());
  }

  // The host's menu once `ready` holds for it.
  host::Menu MenuWhen(const std::function<bool(const host::Menu&)>& ready) {
    EXPECT_TRUE(client_->WaitUntil(ready, kPatience)) << client_->Mirror().Dump();
    return client_->Mirror();
  }

  std::filesystem::path home_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::unique_ptr<host::PrivateBus> bus_;
  std::unique_ptr<host::HostBus> desktop_;
  std::unique_ptr<host::Watcher> watcher_;
  std::unique_ptr<host::ItemClient> client_;
  std::unique_ptr<simservice::SimProcess> sim_;
  logs::RecordingLogger logger_;
  const versions::Versions versions_ = versions::New("Quorvel", "1.0.0", "2026-12-17", "1.0.0", "Quorvel", "");
  std::shared_ptr<ipc::fakes::FakeGUIClient> gui_ = std::make_shared<ipc::fakes::FakeGUIClient>();
  std::unique_ptr<systray::Tray> platform_;
  std::unique_ptr<Tray> tray_;
  std::chrono::steady_clock::time_point runStarted_;
  std::jthread runner_;
};

TEST_F(TrayOnSimService, TheFullMenuIsThereWithoutWaitingForARefreshPass) {
  Start({});
  const host::Menu menu = MenuWhen([](const host::Menu& m) {
    const host::Entry* email = m.FindPath("dana@acme.example");
    return m.FindPath("Dana Developer") != nullptr && m.FindPath("acme") != nullptr && email != nullptr &&
           email->Visible() && !email->children.empty();
  });
  const host::Entry* email = menu.FindPath("dana@acme.example");
  ASSERT_NE(email, nullptr);
  const host::Entry* expiry = menu.Find(email->children.front());
  ASSERT_NE(expiry, nullptr);
  EXPECT_NE(expiry->Label().find("Your access expires in"), std::string::npos) << menu.Dump();
  EXPECT_TRUE(menu.FindPath("acme")->Visible());
  EXPECT_FALSE(menu.FindPath("Login")->Visible());
  // A figure for the record, not a check: how long the host waited for the full menu.
  RecordProperty("full_menu_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - runStarted_)
                                                    .count()));
}

// The first check finds the service answering without a version: it is not running, shown at
// once, and a click on the VPN entry only logs.
TEST_F(TrayOnSimService, ServiceWithoutAVersionIsNotRunningFromTheFirstCheck) {
  struct Case {
    std::string name;
    std::vector<std::string> simArgs;
  };
  const std::vector<Case> cases = {
      {"empty version", {"--scenario", ScenarioWithVersion("")}},
      {"404 from /version", {"--fail", "/version=404"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.simArgs);
    const host::Menu menu = MenuWhen([](const host::Menu& m) {
      const host::Entry* entry = m.FindPath("Service is not running");
      return entry != nullptr && entry->Visible();
    });
    ASSERT_NE(menu.FindPath("Click here to connect"), nullptr);
    ASSERT_TRUE(client_->Event(menu.FindPath("Click here to connect")->id, "clicked"));
    EXPECT_TRUE(Eventually([&] { return logger_.Contains("service is not running"); }, kPatience));
    EXPECT_FALSE(tray_->MenuEntries().vpnToggle->Checked());
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace quorvel::tray
