// The tray program as the desktop sees it: the real binary on a private session bus with a host,
// the simulated background service and the simulated GUI process.

#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include <sdbus-c++/sdbus-c++.h>

#include "internal/gui/proto/gui.grpc.pb.h"
#include "lib/systray/host/testing/desktop.h"
#include "lib/testsupport/eventually.h"
#include "lib/testsupport/status_matchers.h"
#include "lib/testsupport/temp_dir.h"
#include "tools/sim-service/sim_process.h"
#include "tray/testing/child.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using program_testing::Child;
using program_testing::ReadAll;
namespace host = systray::host;
using systray_testing::Desktop;
using test::IsOk;
using test::TempDir;

// Bounds against hangs only: the refresh runs every 5 s and connecting may take 10 s.
constexpr auto kPatience = 60s;

// A GUI process that takes Quit and never answers it (until the test ends).
class SilentGUI final : public protos::GUI::Service {
 public:
  explicit SilentGUI(const std::string& socketPath) {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + socketPath, grpc::InsecureServerCredentials());
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 0);
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
    builder.RegisterService(this);
    server_ = builder.BuildAndStart();
  }
  ~SilentGUI() override {
    {
      std::lock_guard lock(mu_);
      released_ = true;
      release_.notify_all();
    }
    if (server_) server_->Shutdown(std::chrono::system_clock::now() + 5s);
  }
  grpc::Status Quit(grpc::ServerContext*, const protos::QuitRequest*, protos::QuitResponse*) override {
    quits_++;
    std::unique_lock lock(mu_);
    release_.wait_for(lock, kPatience, [&] { return released_; });
    return grpc::Status::OK;
  }
  int Quits() const { return quits_; }

 private:
  std::unique_ptr<grpc::Server> server_;
  std::mutex mu_;
  std::condition_variable release_;
  bool released_ = false;
  std::atomic<int> quits_{0};
};

// The direct children of the menu's root, one line each, as Menu::Dump writes them.
std::string TopLevel(const host::Menu& menu) {
  std::string out;
  const host::Entry* root = menu.Find(0);
  if (root == nullptr) return out;
  for (std::int32_t id : root->children) {
    const host::Entry* e = menu.Find(id);
    if (e == nullptr) continue;
    out += e->Separator() ? "----" : e->Label();
    if (e->Checked()) out += " [x]";
    if (!e->Visible()) out += " (hidden)";
    if (!e->Enabled()) out += " (disabled)";
    if (e->HasIcon()) out += " [icon]";
    out += '\n';
  }
  return out;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class TrayProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "home");
    ASSERT_EQ(::mkdir((dir_ / "run").c_str(), 0700), 0);
    auto desktop = Desktop::Start({.patience = kPatience});
    ASSERT_THAT(desktop, IsOk());
    desktop_ = std::move(*desktop);
  }

  void TearDown() override {
    tray_.reset();
    gui_.reset();
    service_.reset();
    desktop_.reset();
  }

  void StartService(std::vector<std::string> args = {}) {
    auto service = simservice::SimProcess::Start(SIM_SERVICE_BINARY, args);
    ASSERT_THAT(service, IsOk());
    service_ = std::move(*service);
  }

  void StartGUI() {
    gui_ = std::make_unique<Child>(std::vector<std::string>{SIM_GUI_BINARY}, Env(), dir_ / "gui.log");
    ASSERT_TRUE(gui_->Started());
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(dir_ / "desktop-app-tray.sock"); }));
  }

  std::map<std::string, std::string> Env() const {
    std::map<std::string, std::string> env = desktop_->Environment();
    env.insert({{"TMPDIR", dir_.Path().string()},
                {"HOME", dir_ / "home"},
                {"XDG_RUNTIME_DIR", dir_ / "run"},
                {"QUORVEL_SERVICE_SOCKET", service_ ? service_->SocketPath() : dir_ / "no-service.sock"}});
    return env;
  }

  void StartTray(const std::map<std::string, std::string>& extraEnv = {}) {
    auto env = Env();
    env.insert(extraEnv.begin(), extraEnv.end());
    tray_ = std::make_unique<Child>(std::vector<std::string>{TRAY_BINARY}, env, dir_ / "tray.log");
    ASSERT_TRUE(tray_->Started());
    ASSERT_THAT(desktop_->WaitForItem(), IsOk()) << TrayLog();
  }

  // The shared poll, with this file's own patience.
  static bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = kPatience) {
    return ::quorvel::test::Eventually(condition, bound);
  }

  bool WaitMenu(const std::function<bool(const host::Menu&)>& ready) { return desktop_->WaitMenu(ready); }

  // A click before the menu serves its entries is dropped, as a user's would be: clicks
  // again until `done` holds.
  void ClickUntil(const std::string& path, const std::function<bool()>& done) {
    ASSERT_TRUE(desktop_->ClickUntil(path, done)) << "no effect of clicking " << path << "\n" << TrayLog();
  }

  std::vector<std::string> Items() { return desktop_->Watcher()->Items(); }

  std::string TrayLog() const { return ReadAll(dir_ / "tray.log"); }
  std::string GuiLog() const { return ReadAll(dir_ / "gui.log"); }

  // Clicks Quit and expects the whole way out: the line, the icon gone, exit status 0.
  void QuitAndExpectCleanExit() {
    std::optional<int> status;
    ClickUntil("Quit", [&] { return (status = tray_->Wait(0ms)).has_value(); });
    ASSERT_TRUE(status.has_value()) << "still running after Quit\n" << TrayLog();
    EXPECT_EQ(*status, 0) << TrayLog();
    EXPECT_TRUE(Has(TrayLog(), "quitting tray app...")) << TrayLog();
    EXPECT_TRUE(Eventually([&] { return Items().empty(); }));
    EXPECT_FALSE(Has(TrayLog(), "AddressSanitizer")) << TrayLog();
    EXPECT_FALSE(Has(TrayLog(), "runtime error")) << TrayLog();
  }

  // The inode of the tray server's socket file; 0 while there is none.
  ino_t ServerSocket() const {
    struct stat status {};
    return ::lstat((dir_ / "desktop-app-tray-server.sock").c_str(), &status) == 0 ? status.st_ino : 0;
  }

  TempDir dir_;
  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<simservice::SimProcess> service_;
  std::unique_ptr<Child> gui_;
  std::unique_ptr<Child> tray_;
};

TEST_F(TrayProgram, SignedInStartConnectAddOrganizationAndQuit) {
  StartService();
  StartGUI();
  StartTray();

  // The first refresh pass shows the signed-in user.
  const std::string signedIn =
      "Click here to connect\n"
      "Not connected (disabled)\n"
      "Loading... (hidden) (disabled)\n"
      "Click here to renew your access... (hidden)\n"
      "----\n"
      "Dana Developer\n"
      "Login (hidden)\n"
      "dana@acme.example\n"
      " (hidden) (disabled)\n"  // the service entry, emptied once the service answered
      "acme [icon]\n"
      "----\n"
      "This device (disabled)\n"
      "Exit nodes (hidden)\n"
      "Resources (hidden)\n"
      "----\n"
      "About\n"
      "Quit\n";
  ASSERT_TRUE(WaitMenu([&](const host::Menu& m) { return TopLevel(m) == signedIn; }))
      << TopLevel(desktop_->Menu()) << TrayLog();

  ClickUntil("Click here to connect", [&] { return Has(TrayLog(), "Starting VPN..."); });
  ASSERT_TRUE(WaitMenu([&](const host::Menu& m) {
    const host::Entry* toggle = m.FindPath("Quorvel");
    const host::Entry* device = m.FindPath("This device: 100.64.0.7");
    const host::Entry* resources = m.FindPath("Resources");
    const host::Entry* exitNodes = m.FindPath("Exit nodes");
    return toggle && toggle->Checked() && m.FindPath("Connected") && device && device->Enabled() && resources &&
           resources->Visible() && !resources->children.empty() && exitNodes && exitNodes->Visible();
  })) << desktop_->Menu().Dump()
      << TrayLog();
  EXPECT_TRUE(Eventually([&] { return Has(TrayLog(), "activated vpn"); }));

  // The GUI's add-organization action: the organization joins, and after the pause the VPN entry
  // is clicked once (here: disconnecting) and the window closed.
  Child action({SIM_GUI_BINARY, "action", "add-organization", "--token", "tok-123", "--org", "initech"}, Env(),
               dir_ / "action.log");
  ASSERT_EQ(action.Wait(kPatience), std::optional<int>(0)) << ReadAll(dir_ / "action.log");
  ASSERT_TRUE(Eventually([&] { return Has(GuiLog(), R"({"method":"Close"})"); })) << GuiLog() << TrayLog();
  EXPECT_TRUE(Eventually([&] { return Has(TrayLog(), "Stopping VPN..."); })) << TrayLog();
  EXPECT_TRUE(WaitMenu([&](const host::Menu& m) { return m.FindPath("Click here to connect") != nullptr; }));
  bool retitled = false;
  for (const auto& signal : desktop_->Item().Signals()) {
    for (const auto& [id, props] : signal.updated) {
      auto label = props.find("label");
      retitled |= label != props.end() && label->second.text == "initech";
    }
  }
  const host::Menu menu = desktop_->Menu();
  EXPECT_TRUE(retitled || menu.FindPath("initech") != nullptr);

  QuitAndExpectCleanExit();
  EXPECT_TRUE(Eventually([&] { return Has(GuiLog(), R"("method":"Quit")"); })) << GuiLog();
}

TEST_F(TrayProgram, WithoutServiceOrGUIOnlyLogsTheVPNClickAndQuitsCleanly) {
  StartTray();
  ASSERT_TRUE(WaitMenu([&](const host::Menu& m) {
    const host::Entry* down = m.FindPath("Service is not running");
    return down && down->Visible() && m.FindPath("Quit");
  })) << desktop_->Menu().Dump();
  ClickUntil("Click here to connect", [&] { return Has(TrayLog(), "service is not running"); });
  const host::Menu menu = desktop_->Menu();
  const host::Entry* toggle = menu.FindPath("Click here to connect");
  ASSERT_NE(toggle, nullptr);
  EXPECT_FALSE(toggle->Checked());

  QuitAndExpectCleanExit();
  EXPECT_TRUE(Has(TrayLog(), R"(gui client is closed or unavailable	{"code":"Unavailable"})")) << TrayLog();
}

TEST_F(TrayProgram, AGUIThatNeverAnswersQuitDoesNotKeepTheTrayAlive) {
  StartService();
  SilentGUI gui(dir_ / "desktop-app-tray.sock");
  StartTray();
  ASSERT_TRUE(WaitMenu([&](const host::Menu& m) { return m.FindPath("Quit") != nullptr; }));
  QuitAndExpectCleanExit();
  EXPECT_EQ(gui.Quits(), 1);
  EXPECT_TRUE(Has(TrayLog(), "failed to quit gui")) << TrayLog();
}

TEST_F(TrayProgram, QuitsCleanlyWhileARefreshPassWaitsOnTheService) {
  StartService({"--delay-ms", "300"});
  StartGUI();
  StartTray({{"QUORVEL_REFRESH_INTERVAL_MS", "50"}, {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir_ / "no-bus"}});
  // The wake watch starts with the refresh loop, after the first fetches (and says at once that
  // there is no system bus). Passes then follow 50 ms apart and each waits about two seconds on the
  // service's slow replies, so a quit just after lands inside one (the exit must be clean at any
  // moment).
  ASSERT_TRUE(Eventually([&] { return Has(TrayLog(), "wake signals unavailable"); })) << TrayLog();
  std::this_thread::sleep_for(100ms);
  QuitAndExpectCleanExit();
}

TEST_F(TrayProgram, ASecondStartGivesWayAndAKilledFirstLetsAThirdStart) {
  StartService();
  StartGUI();
  StartTray();
  ASSERT_TRUE(WaitMenu([&](const host::Menu& m) { return m.FindPath("Quit") != nullptr; }));
  ASSERT_TRUE(Eventually([&] { return Has(TrayLog(), "serving grpc requests in Tray app"); })) << TrayLog();
  const ino_t socket = ServerSocket();
  ASSERT_NE(socket, 0u);

  Child second({TRAY_BINARY}, Env(), dir_ / "second.log");
  ASSERT_EQ(second.Wait(kPatience), std::optional<int>(0)) << ReadAll(dir_ / "second.log");
  const std::string secondLog = ReadAll(dir_ / "second.log");
  EXPECT_TRUE(Has(secondLog, "\tinfo\t") && Has(secondLog, "tray already running")) << secondLog;
  EXPECT_EQ(std::count(secondLog.begin(), secondLog.end(), '\n'), 1) << "one line only\n" << secondLog;
  EXPECT_FALSE(Has(secondLog, "listening for tray server")) << secondLog;
  EXPECT_EQ(Items().size(), 1u);
  EXPECT_EQ(ServerSocket(), socket) << "the second start touched the first one's socket";

  // The first still answers the GUI.
  Child action({SIM_GUI_BINARY, "action", "refresh", "--name", "after-second"}, Env(), dir_ / "action.log");
  ASSERT_EQ(action.Wait(kPatience), std::optional<int>(0)) << ReadAll(dir_ / "action.log");
  EXPECT_TRUE(Eventually([&] { return Has(TrayLog(), "received action refresh"); })) << TrayLog();

  // However the first ends, the lock goes with it.
  tray_->Signal(SIGKILL);
  ASSERT_TRUE(tray_->Wait(kPatience).has_value());
  ASSERT_TRUE(Eventually([&] { return Items().empty(); }));
  StartTray();
  ASSERT_TRUE(WaitMenu([&](const host::Menu& m) { return m.FindPath("Quit") != nullptr; }));
  EXPECT_FALSE(Has(TrayLog(), "tray already running")) << TrayLog();
  QuitAndExpectCleanExit();
}

TEST_F(TrayProgram, SIGTERMQuitsLikeQuit) {
  StartService();
  StartGUI();
  StartTray();
  ASSERT_TRUE(WaitMenu([&](const host::Menu& m) { return m.FindPath("Quit") != nullptr; }));
  ASSERT_TRUE(Eventually([&] { return ServerSocket() != 0; }));

  tray_->Signal(SIGTERM);
  EXPECT_EQ(tray_->Wait(kPatience), std::optional<int>(0)) << TrayLog();
  EXPECT_TRUE(Has(TrayLog(), R"(received termination signal	{"signal":"SIGTERM"})")) << TrayLog();
  EXPECT_TRUE(Has(TrayLog(), "quitting tray app...")) << TrayLog();
  EXPECT_TRUE(Eventually([&] { return Items().empty(); }));
  EXPECT_TRUE(Eventually([&] { return Has(GuiLog(), R"("method":"Quit")"); })) << GuiLog();
  EXPECT_EQ(ServerSocket(), 0u) << "the server socket was left behind";
  EXPECT_FALSE(Has(TrayLog(), "AddressSanitizer")) << TrayLog();
}

// A logout right after login: the signal comes while the tray is still starting, before its GUI
// server is up. The quit must not wait for a server it never asked to stop. No bus, so that the
// quit comes as early as it can; a few rounds, since the window is short.
TEST_F(TrayProgram, SIGTERMWhileStartingStillQuits) {
  std::map<std::string, std::string> env = Env();
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir_ / "no-bus");
  for (int round = 0; round < 5; ++round) {
    tray_ = std::make_unique<Child>(std::vector<std::string>{TRAY_BINARY}, env, dir_ / "tray.log");
    ASSERT_TRUE(tray_->Started());
    ASSERT_TRUE(Eventually([&] { return Has(TrayLog(), "starting app with"); }, kPatience)) << TrayLog();
    tray_->Signal(SIGTERM);
    ASSERT_EQ(tray_->Wait(kPatience), std::optional<int>(0)) << "round " << round << "\n" << TrayLog();
    EXPECT_EQ(ServerSocket(), 0u) << "the server socket was left behind";
    tray_.reset();
  }
}

// The session bus killed and started again under the running program: it keeps running, and its
// item and menu come back on the new bus.
TEST_F(TrayProgram, SurvivesASessionBusRestartAndItsItemComesBack) {
  StartService();
  StartTray();
  ASSERT_TRUE(WaitMenu([&](const host::Menu& m) { return m.FindPath("Quit") != nullptr; }));

  desktop_->Bus().Kill();
  std::this_thread::sleep_for(1s);
  ASSERT_FALSE(tray_->Wait(0ms).has_value()) << "the program ended with the bus\n" << TrayLog();

  ASSERT_THAT(desktop_->RestartBus(), IsOk());
  ASSERT_THAT(desktop_->WaitForItem(), IsOk()) << TrayLog();
  ASSERT_TRUE(WaitMenu([&](const host::Menu& m) { return m.FindPath("Quit") != nullptr; }));
  EXPECT_FALSE(tray_->Wait(0ms).has_value()) << TrayLog();
  QuitAndExpectCleanExit();
}

// The daemon's own id: what a guid in its address names.
std::string BusId(const std::string& address) {
  auto connection = sdbus::createSessionBusConnectionWithAddress(address);
  auto daemon = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  std::string id;
  daemon->callMethod("GetId").onInterface("org.freedesktop.DBus").storeResultsTo(id);
  return id;
}

// One bus, two spellings of its address: still one tray. The guid pins an address to one daemon;
// the tray drops it, so a restarted bus finds the tray again.
TEST_F(TrayProgram, OneTrayPerBusHoweverItsAddressIsSpelledAndAGuidDoesNotStopAReconnect) {
  StartService();
  StartGUI();
  std::map<std::string, std::string> withGuid = Env();
  withGuid["DBUS_SESSION_BUS_ADDRESS"] = desktop_->Address() + ",guid=" + BusId(desktop_->Address());
  tray_ = std::make_unique<Child>(std::vector<std::string>{TRAY_BINARY}, withGuid, dir_ / "tray.log");
  ASSERT_THAT(desktop_->WaitForItem(), IsOk()) << TrayLog();
  ASSERT_TRUE(Eventually([&] { return ServerSocket() != 0; })) << TrayLog();
  const ino_t socket = ServerSocket();

  Child second({TRAY_BINARY}, Env(), dir_ / "second.log");
  ASSERT_EQ(second.Wait(kPatience), std::optional<int>(0)) << ReadAll(dir_ / "second.log");
  EXPECT_TRUE(Has(ReadAll(dir_ / "second.log"), "tray already running")) << ReadAll(dir_ / "second.log");
  EXPECT_EQ(Items().size(), 1u);
  EXPECT_EQ(ServerSocket(), socket) << "the second start touched the first one's socket";

  ASSERT_THAT(desktop_->RestartBus(), IsOk());
  ASSERT_THAT(desktop_->WaitForItem(), IsOk()) << "no item on the restarted bus\n" << TrayLog();
  ASSERT_TRUE(WaitMenu([&](const host::Menu& m) { return m.FindPath("Quit") != nullptr; }));
  QuitAndExpectCleanExit();
}

// Without a usable place for the lock (~/.quorvel a file, no runtime directory) the tray runs, says
// so once as a warning, and "starting app with" is still its first line.
TEST_F(TrayProgram, RunsWithoutTheLockAndSaysSoAfterTheFirstLine) {
  ASSERT_TRUE(std::ofstream(dir_ / "home/.quorvel").good());
  std::map<std::string, std::string> env = Env();
  env["XDG_RUNTIME_DIR"] = "";
  tray_ = std::make_unique<Child>(std::vector<std::string>{TRAY_BINARY}, env, dir_ / "tray.log");
  ASSERT_THAT(desktop_->WaitForItem(), IsOk()) << TrayLog();
  ASSERT_TRUE(Eventually([&] { return Has(TrayLog(), "running without the single-instance lock"); })) << TrayLog();
  const std::string log = TrayLog();
  EXPECT_TRUE(log.find("starting app with") < log.find('\n') && log.find('\n') != std::string::npos) << log;
  const auto warning = log.find("\twarn\t");
  EXPECT_TRUE(warning != std::string::npos && warning > log.find('\n')) << log;
  EXPECT_EQ(log.find("running without the single-instance lock"), log.rfind("running without the single-instance lock"))
      << "logged once\n"
      << log;
  QuitAndExpectCleanExit();
}

// Every file and folder below `root`, relative.
std::vector<std::string> Tree(const std::filesystem::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    found.push_back(std::filesystem::relative(entry.path(), root).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// --help and --version print and exit; anything else is refused with the usage. None of them
// touches the log, the lock, a socket or the bus (no bus is even there to touch).
TEST(TrayCommandLine, PrintsOrRefusesAndLeavesNothingBehind) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "Usage: quorvel-tray", ""},
      {{"-h"}, 0, "Usage: quorvel-tray", ""},
      {{"--version"}, 0, "quorvel-tray ", ""},
      {{"--frobnicate"}, 2, "", "quorvel-tray: unknown option --frobnicate\nUsage: quorvel-tray"},
      {{"start"}, 2, "", "quorvel-tray: unexpected argument start\nUsage: quorvel-tray"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    TempDir dir;
    for (const char* sub : {"home", "run", "tmp"}) std::filesystem::create_directories(dir / sub);
    const std::map<std::string, std::string> env = {{"HOME", dir / "home"},
                                                    {"XDG_RUNTIME_DIR", dir / "run"},
                                                    {"TMPDIR", dir / "tmp"},
                                                    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "bus")}};
    std::vector<std::string> argv = {TRAY_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Child run(argv, env, dir / "tmp/out", dir / "tmp/err");
    ASSERT_EQ(run.Wait(kPatience), std::optional<int>(c.status)) << ReadAll(dir / "tmp/err");
    const std::string out = ReadAll(dir / "tmp/out");
    const std::string err = ReadAll(dir / "tmp/err");
    EXPECT_TRUE(std::string(c.out).empty() ? out.empty() : out.starts_with(c.out)) << out;
    EXPECT_TRUE(std::string(c.err).empty() ? err.empty() : err.starts_with(c.err)) << err;
    EXPECT_EQ(Tree(dir / "home"), std::vector<std::string>{});
    EXPECT_EQ(Tree(dir / "run"), std::vector<std::string>{});
    EXPECT_EQ(Tree(dir / "tmp"), (std::vector<std::string>{"err", "out"})) << "only the test's own files";
  }
}

}  // namespace
}  // namespace quorvel
