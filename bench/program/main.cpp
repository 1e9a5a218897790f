// Measures the tray program end to end: the real binary against quorvel-sim-service with 20, 500
// and 3,000 resources, quorvel-sim-gui and a private session bus with this program as the host.
//
// Per size: time from start until the host shows the full menu (all entries, then the signed-in
// form that the first refresh pass brings), time from a click on the VPN entry until the host
// shows the connected menu, CPU over 60 s idle at the product's 5 s refresh and so per pass, and
// resident memory and threads after start and after 100 refresh passes (at a short refresh
// interval, in a second run). --smoke: 20 resources, short windows and refresh, exits 0 when every
// step completed.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/systray/host/host.h"
#include "lib/systray/host/private_bus.h"
#include "tools/sim-service/sim_process.h"
#include "tray/testing/child.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quorvel::program_testing::Child;
namespace host = quorvel::systray::host;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct ProcessFigures {
  double cpuSeconds = 0;
  long rssKb = 0;
  int threads = 0;
};

ProcessFigures Read(pid_t pid) {
  ProcessFigures f;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    // After the name: state is field 3, utime 14 and stime 15 (1-based over the whole line).
    if (fields.size() > 12) {
      const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
      f.cpuSeconds = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
    }
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) f.rssKb = std::stol(line.substr(6));
    if (line.starts_with("Threads:")) f.threads = std::stoi(line.substr(8));
  }
  return f;
}

class Run {
 public:
  Run(int resources, std::chrono::milliseconds refresh) {
    std::string pattern = std::filesystem::temp_directory_path() / "quorvel-program-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/home");
    bus_ = Must(host::PrivateBus::Start());
    desktop_ = Must(host::HostBus::Connect(bus_->Address()));
    watcher_ = Must(host::Watcher::Start(*desktop_));
    service_ = Must(quorvel::simservice::SimProcess::Start(SIM_SERVICE_BINARY, {"--services", std::to_string(resources)}));
    std::map<std::string, std::string> env = {{"TMPDIR", dir_},
                                              {"HOME", dir_ + "/home"},
                                              {"DBUS_SESSION_BUS_ADDRESS", bus_->Address()},
                                              {"QUORVEL_SERVICE_SOCKET", service_->SocketPath()},
                                              {"QUORVEL_REFRESH_INTERVAL_MS", std::to_string(refresh.count())}};
    gui_ = std::make_unique<Child>(std::vector<std::string>{SIM_GUI_BINARY, "--stay"}, env, dir_ + "/gui.log");
    for (int i = 0; i < 500 && !std::filesystem::exists(dir_ + "/desktop-app-tray.sock"); ++i) std::this_thread::sleep_for(10ms);
    started_ = Clock::now();
    tray_ = std::make_unique<Child>(std::vector<std::string>{TRAY_BINARY}, env, dir_ + "/tray.log");
    if (!watcher_->WaitForItem(60s)) throw std::runtime_error("the tray never registered");
    client_ = std::make_unique<host::ItemClient>(*desktop_, watcher_->Items().front());
    for (int i = 0; i < 500 && !client_->StartMirror(); ++i) std::this_thread::sleep_for(10ms);
  }
  ~Run() {
    client_.reset();
    tray_.reset();
    gui_.reset();
    service_.reset();
    watcher_.reset();
    desktop_.reset();
    bus_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Milliseconds since the tray started until `ready` holds in the host's mirror.
  double Until(const std::function<bool(const host::Menu&)>& ready, Clock::time_point from) {
    if (!client_->WaitUntil(ready, 120s)) throw std::runtime_error("the host never saw the expected menu");
    return Ms(Clock::now() - from);
  }
  Clock::time_point Started() const { return started_; }

  void Click(const std::string& path) {
    const host::Menu menu = client_->Mirror();
    const host::Entry* entry = menu.FindPath(path);
    if (entry == nullptr || !client_->Event(entry->id, "clicked")) throw std::runtime_error("cannot click " + path);
  }
  ProcessFigures Figures() const { return Read(tray_->Pid()); }

 private:
  template <class T>
  static T Must(quorvel::Result<T> result) {
    if (!result) throw std::runtime_error(result.error().Message());
    return std::move(*result);
  }

  std::string dir_;
  std::unique_ptr<host::PrivateBus> bus_;
  std::unique_ptr<host::HostBus> desktop_;
  std::unique_ptr<host::Watcher> watcher_;
  std::unique_ptr<quorvel::simservice::SimProcess> service_;
  std::unique_ptr<Child> gui_;
  std::unique_ptr<Child> tray_;
  std::unique_ptr<host::ItemClient> client_;
  Clock::time_point started_;
};

bool FullMenu(const host::Menu& m) { return m.FindPath("Quit") != nullptr && m.FindPath("About") != nullptr; }

bool SignedIn(const host::Menu& m) {
  const host::Entry* login = m.FindPath("Login");
  return FullMenu(m) && login != nullptr && !login->Visible() && m.FindPath("dana@acme.example") != nullptr;
}

bool Connected(const host::Menu& m) {
  const host::Entry* toggle = m.FindPath("Quorvel");
  const host::Entry* resources = m.FindPath("Resources");
  const host::Entry* exitNodes = m.FindPath("Exit nodes");
  bool device = false;
  for (const auto& [id, entry] : m.entries) device |= entry.Label().starts_with("This device: ") && entry.Enabled();
  return toggle && toggle->Checked() && m.FindPath("Connected") && device && resources && resources->Visible() &&
         !resources->children.empty() && exitNodes && exitNodes->Visible();
}

void Measure(int resources, bool smoke) {
  const auto idleWindow = smoke ? 1s : 60s;
  const int passes = smoke ? 10 : 100;
  const auto shortRefresh = 200ms;

  double startMs = 0, signedInMs = 0, connectMs = 0, idleCpu = 0;
  {
    // The product's refresh interval, but for a quick smoke run.
    Run run(resources, smoke ? 200ms : 5000ms);
    startMs = run.Until(FullMenu, run.Started());
    signedInMs = run.Until(SignedIn, run.Started());
    const auto clicked = Clock::now();
    run.Click("Click here to connect");
    connectMs = run.Until(Connected, clicked);
    const ProcessFigures before = run.Figures();
    std::this_thread::sleep_for(idleWindow);
    idleCpu = run.Figures().cpuSeconds - before.cpuSeconds;
  }
  ProcessFigures afterStart, afterPasses;
  double passCpuMs = 0;
  // The smoke run has exercised every path already.
  if (!smoke) {
    Run run(resources, shortRefresh);
    run.Until(SignedIn, run.Started());
    run.Click("Click here to connect");
    run.Until(Connected, Clock::now());
    afterStart = run.Figures();
    std::this_thread::sleep_for(shortRefresh * passes);
    afterPasses = run.Figures();
    passCpuMs = (afterPasses.cpuSeconds - afterStart.cpuSeconds) * 1000.0 / passes;
  }
  const double idleSeconds = std::chrono::duration<double>(idleWindow).count();
  std::printf(
      "%5d resources: full menu %7.1f ms, signed-in form %7.1f ms, click to connected %7.1f ms, "
      "idle CPU %.2f s over %.0f s (%.2f%%, %.1f ms per 5 s pass), CPU per pass %.2f ms (%d passes at %lld ms), "
      "RSS %ld -> %ld kB, threads %d -> %d\n",
      resources, startMs, signedInMs, connectMs, idleCpu, idleSeconds, 100.0 * idleCpu / idleSeconds,
      idleCpu * 1000.0 / (idleSeconds / 5.0), passCpuMs, passes, static_cast<long long>(shortRefresh.count()),
      afterStart.rssKb, afterPasses.rssKb, afterStart.threads, afterPasses.threads);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  try {
    if (smoke) {
      Measure(20, true);
    } else {
      for (int resources : {20, 500, 3000}) Measure(resources, false);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "program-bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
