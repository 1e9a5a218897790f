// The tray on a desktop whose tray speaks only the X11 embedding protocol: the real program on a
// private bus without a watcher, under Xvfb with a real X11 tray (trayer), the simulated service
// behind it. Clicks are real pointer and key events (xdotool through XTEST).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>

#include "lib/exec/process.h"
#include "lib/systray/host/testing/desktop.h"
#include "lib/testsupport/eventually.h"
#include "lib/testsupport/status_matchers.h"
#include "lib/testsupport/temp_dir.h"
#include "tools/sim-service/sim_process.h"
#include "tray/testing/child.h"

// Last: Xlib's macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Success  // ExitStatus::Success below

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using program_testing::Child;
using program_testing::ReadAll;
using systray_testing::Desktop;
using test::Eventually;
using test::IsOk;
using test::TempDir;

// An X server, a tray and the fallback program start slowly on a loaded machine.
constexpr auto kDesktopPatience = 60s;
// The program's own windows carry its name; the icon's carries the item's ("quorvel-tray").
bool Ours(const char* name) { return name != nullptr && std::string_view(name).starts_with("quorvel-tray"); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// Our windows as the X server has them.
class Screen {
 public:
  explicit Screen(Display* display) : display_(display) {}

  bool TrayManagerPresent() {
    const Atom atom = XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False);
    return XGetSelectionOwner(display_, atom) != None;
  }

  // A viewable window of ours inside another window (the tray), not a top-level one.
  std::optional<Window> EmbeddedIcon() {
    for (Window w : OurWindows()) {
      if (Parent(w) != DefaultRootWindow(display_) && Viewable(w)) return w;
    }
    return std::nullopt;
  }

  // A viewable override-redirect top-level window of ours: a popped-up menu.
  std::optional<Window> OpenMenu() {
    for (Window w : OurWindows()) {
      XWindowAttributes attributes;
      if (Parent(w) == DefaultRootWindow(display_) && XGetWindowAttributes(display_, w, &attributes) &&
          attributes.map_state == IsViewable && attributes.override_redirect) {
        return w;
      }
    }
    return std::nullopt;
  }

  // The window's centre in root coordinates.
  std::pair<int, int> Centre(Window w) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, w, &attributes);
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(display_, w, DefaultRootWindow(display_), attributes.width / 2, attributes.height / 2, &x, &y,
                          &child);
    return {x, y};
  }

 private:
  std::vector<Window> OurWindows() {
    std::vector<Window> found;
    Walk(DefaultRootWindow(display_), found);
    return found;
  }

  void Walk(Window window, std::vector<Window>& found) {
    XClassHint hint{};
    if (XGetClassHint(display_, window, &hint) != 0) {
      const bool ours = Ours(hint.res_name);
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
      if (ours) found.push_back(window);
    }
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) return;
    for (unsigned int i = 0; i < count; ++i) Walk(children[i], found);
    if (children != nullptr) XFree(children);
  }

  Window Parent(Window w) {
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, w, &root, &parent, &children, &count) == 0) return None;
    if (children != nullptr) XFree(children);
    return parent;
  }

  bool Viewable(Window w) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, w, &attributes) != 0 && attributes.map_state == IsViewable;
  }

  Display* display_;
};

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }  // windows come and go while we look

class X11Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"Xvfb", "trayer", "xdotool"}) {
      if (!exec::AppExists(program).Installed) GTEST_SKIP() << program << " is not installed (scripts/install-deps)";
    }
    std::filesystem::create_directories(dir_ / "home");
    StartX();
    if (!display_) GTEST_SKIP() << "Xvfb did not start: " << ReadAll(dir_ / "xvfb.log");
    XSetErrorHandler(&IgnoreXErrors);
    screen_ = std::make_unique<Screen>(display_.get());
    trayer_ = std::make_unique<Child>(
        std::vector<std::string>{exec::AppExists("trayer").Path, "--edge", "top", "--align", "left", "--widthtype",
                                 "pixel", "--width", "200", "--heighttype", "pixel", "--height", "32"},
        XEnv(), dir_ / "trayer.log");
    const bool trayUp = Eventually([&] { return screen_->TrayManagerPresent() || trayer_->Wait(0ms); }, 20s);
    if (trayer_->Wait(0ms)) GTEST_SKIP() << "trayer could not run: " << ReadAll(dir_ / "trayer.log");
    ASSERT_TRUE(trayUp && screen_->TrayManagerPresent()) << ReadAll(dir_ / "trayer.log");

    // No watcher until the test starts one: the X11 tray is the only one at first.
    auto desktop = Desktop::Start({.watcher = false, .patience = kDesktopPatience});
    ASSERT_THAT(desktop, IsOk());
    desktop_ = std::move(*desktop);
    auto service = simservice::SimProcess::Start(SIM_SERVICE_BINARY);
    ASSERT_THAT(service, IsOk());
    service_ = std::move(*service);
  }

  void TearDown() override {
    tray_.reset();
    service_.reset();
    desktop_.reset();
    screen_.reset();
    display_.reset();
    trayer_.reset();
    xvfb_.reset();
  }

  void StartX() {
    // A display number of our own: the first free one from a per-process start.
    for (int n = 90 + ::getpid() % 400, tries = 0; tries < 20; ++n, ++tries) {
      if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      display_name_ = ":" + std::to_string(n);
      xvfb_ = std::make_unique<Child>(std::vector<std::string>{exec::AppExists("Xvfb").Path, display_name_, "-screen",
                                                               "0", "640x480x24", "-nolisten", "tcp"},
                                      std::map<std::string, std::string>{}, dir_ / "xvfb.log");
      Display* display = nullptr;
      // Whether the server came up is read from `display` below; an Xvfb that quit tries the next number.
      static_cast<void>(Eventually(
          [&] { return (display = XOpenDisplay(display_name_.c_str())) != nullptr || xvfb_->Wait(0ms); }, 20s));
      if (display != nullptr) {
        display_.reset(display);
        return;
      }
      xvfb_.reset();
    }
  }

  std::map<std::string, std::string> XEnv() const { return {{"DISPLAY", display_name_}}; }

  void StartTray() {
    tray_ = std::make_unique<Child>(
        std::vector<std::string>{TRAY_BINARY},
        std::map<std::string, std::string>{{"DISPLAY", display_name_},
                                           {"TMPDIR", dir_.Path().string()},
                                           {"HOME", dir_ / "home"},
                                           {"XDG_RUNTIME_DIR", dir_.Path().string()},
                                           {"NO_AT_BRIDGE", "1"},  // no accessibility bus per run
                                           {"DBUS_SESSION_BUS_ADDRESS", desktop_->Address()},
                                           {"QUORVEL_SERVICE_SOCKET", service_->SocketPath()}},
        dir_ / "tray.log");
    ASSERT_TRUE(tray_->Started());
  }

  std::string TrayLog() const { return ReadAll(dir_ / "tray.log"); }

  void Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), exec::AppExists("xdotool").Path);
    std::vector<std::string> env = {"DISPLAY=" + display_name_, "PATH=/usr/bin:/bin"};
    auto done = exec::Execute({.argv = args, .env = env});
    ASSERT_TRUE(done && done->status.Success()) << args[1];
  }

  void ClickIcon() {
    const auto icon = screen_->EmbeddedIcon();
    ASSERT_TRUE(icon.has_value());
    const auto [x, y] = screen_->Centre(*icon);
    Xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    Xdotool({"click", "1"});
  }

  TempDir dir_;
  std::string display_name_;
  std::unique_ptr<Child> xvfb_;
  std::unique_ptr<Display, DisplayCloser> display_;
  std::unique_ptr<Screen> screen_;
  std::unique_ptr<Child> trayer_;
  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<simservice::SimProcess> service_;
  std::unique_ptr<Child> tray_;
};

TEST_F(X11Tray, IconMenuAndClicksWithoutAWatcherAndHandOverToOne) {
  const auto started = std::chrono::steady_clock::now();
  StartTray();
  ASSERT_TRUE(Eventually([&] { return screen_->EmbeddedIcon().has_value(); }, 15s))
      << "no icon embedded in the tray within 15 s\n"
      << TrayLog();
  std::cout << "start to embedded icon: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
            << " ms\n";

  // The first entry, chosen from the menu the click opened, connects. The menu fills in with the
  // first refresh: until the entry does its work, open and choose again.
  bool connected = false;
  for (int attempt = 0; attempt < 10 && !connected; ++attempt) {
    ClickIcon();
    ASSERT_TRUE(Eventually([&] { return screen_->OpenMenu().has_value(); }, 10s)) << "no menu mapped\n" << TrayLog();
    Xdotool({"key", "Down", "Return"});
    ASSERT_TRUE(Eventually([&] { return !screen_->OpenMenu().has_value(); }, 10s)) << "menu stayed open";
    connected = Eventually([&] { return Has(TrayLog(), "activated vpn"); }, 5s);
  }
  EXPECT_TRUE(connected) << TrayLog();

  // A watcher appears: the icon moves to it and leaves the X11 tray; it comes back when the watcher goes.
  ASSERT_THAT(desktop_->StartWatcher(), IsOk());
  EXPECT_TRUE(desktop_->Watcher()->WaitForItem(kDesktopPatience));
  EXPECT_TRUE(Eventually([&] { return !screen_->EmbeddedIcon().has_value(); }, kDesktopPatience)) << "still embedded\n" << TrayLog();
  desktop_->StopWatcher();
  EXPECT_TRUE(Eventually([&] { return screen_->EmbeddedIcon().has_value(); }, kDesktopPatience)) << "not back\n" << TrayLog();
  EXPECT_FALSE(Has(TrayLog(), "AddressSanitizer")) << TrayLog();
}

}  // namespace
}  // namespace quorvel
