// Measures the Resources sub-menu end to end: the manager renders into the real tray on a private
// bus while a host in this process mirrors the menu. For each size, every render follows a change
// a user makes all the time (another resource opened: the 5 recently used move on by one), so the
// figures are those of a render that changes a little of a large menu: CPU and wall time of a
// render, the process's CPU per render (render, publishing and the host's mirroring together), time
// until the host has the new menu, menu signals per render, and the process's threads and resident
// memory before and after the renders.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/shell/reconciler.h"
#include "internal/gui/testing/fake_gui_client.h"
#include "internal/gui/testing/fake_tray_requests.h"
#include "internal/icon/icons.h"
#include "internal/logs/recording_logger.h"
#include "internal/service/testing/fake_quorvel_service.h"
#include "internal/shell/submenus/resource_manager.h"
#include "internal/viewmodel/testing/fake_app_state.h"
#include "internal/viewmodel/testing/fake_device_state.h"
#include "lib/systray/host/host.h"
#include "lib/systray/host/private_bus.h"
#include "lib/systray/tray.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace quorvel;

// Converts a steady-clock span to fractional milliseconds; 1500 µs gives 1.5.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Reads a POSIX CPU clock in milliseconds. CLOCK_THREAD_CPUTIME_ID counts only the calling thread
// and CLOCK_PROCESS_CPUTIME_ID counts every thread of the process, so two reads bracket the CPU
// spent between them. For example, 2 s and 500000000 ns give 2500 ms.
double CpuMs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A field of /proc/self/status ("Threads", "VmRSS"), as written there.
std::string StatusField(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // Matching on "name:" makes the key match exactly. The value is the rest of the line with
    // leading spaces and tabs removed, so a line "VmRSS:\t  12345 kB" yields "12345 kB".
    if (line.starts_with(name + ":")) {
      auto value = line.substr(name.size() + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      return value;
    }
  }
  // A missing field or unreadable file gives "?", so the table prints a placeholder instead of
  // failing.
  return "?";
}

// A launcher whose opens do nothing, handed to the manager so its entries can be rendered without
// launching anything.
class NoLaunch final : public launch::Launcher {
 public:
  void Open(service::Service) override {}
  void OpenWith(service::Service) override {}
};

// One render's figures: times in milliseconds, plus signals as a count of menu signals.
struct Figures {
  double renderCpu = 0, renderWall = 0, processCpu = 0, hostSees = 0, signals = 0;
};

// Builds n fake services named resource-00000 upward, cycling through the ten types by index;
// resource 12 gets types[2], "http".
std::vector<service::Service> Resources(int n) {
  static const std::vector<std::string> types = {"ssh",        "database",      "http", "vnc",       "rdp",
                                                 "kubernetes", "elasticsearch", "tcp",  "snowflake", "https"};
  std::vector<service::Service> out;
  for (int i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "resource-%05d", i);
    out.push_back(viewmodel::fakes::Resource(name, types[static_cast<std::size_t>(i) % types.size()]));
  }
  return out;
}

// Takes a copy and sorts it. For an even count it returns the upper of the two middle values:
// {3,1,2,4} sorts to 1,2,3,4 and gives v[2] = 3. An empty vector gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Order matters here: private bus, host connection, tray running on its own thread, the tray's bus
// name, then the host's mirror. Only after that are the fakes, manager and reconciler built and
// each size rendered.
int Run(const std::vector<int>& sizes, int renders) {
  auto bus = systray::host::PrivateBus::Start();
  if (!bus) {
    std::fprintf(stderr, "no private bus: %s\n", bus.error().Message().c_str());
    return 1;
  }
  auto desktop = systray::host::HostBus::Connect((*bus)->Address());
  if (!desktop) {
    std::fprintf(stderr, "no bus connection: %s\n", desktop.error().Message().c_str());
    return 1;
  }
  systray::Options options;
  options.id = "submenus-bench";
  options.busAddress = (*bus)->Address();
  options.log = [](systray::LogLevel, std::string_view) {};
  systray::Tray tray(options);
  // Run blocks until the tray quits, so it gets its own thread; each failure path below calls Quit
  // before returning.
  std::jthread runner([&] { tray.Run([] {}, [] {}); });
  const auto deadline = Clock::now() + 20s;
  while (tray.BusName().empty() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  if (tray.BusName().empty()) {
    std::fprintf(stderr, "the tray did not come up\n");
    tray.Quit();
    return 1;
  }
  // The host client watches the tray's bus name. StartMirror must succeed before Signals and
  // WaitUntil are used below.
  auto client = std::make_unique<systray::host::ItemClient>(**desktop, tray.BusName());
  if (auto started = client->StartMirror(); !started) {
    std::fprintf(stderr, "host: %s\n", started.error().Message().c_str());
    tray.Quit();
    return 1;
  }

  logs::RecordingLogger logger;
  service::fakes::FakeQuorvelService service;
  gui::fakes::FakeGUIClient gui;
  gui::fakes::FakeTrayRequests trayRequests;
  viewmodel::fakes::FakeAppState appState;
  viewmodel::fakes::FakeDeviceState deviceState;
  appState.SetVPNConnected(true);
  auto icons = icon::LoadIcons();
  if (!icons) {
    std::fprintf(stderr, "icons: %s\n", icons.error().Message().c_str());
    tray.Quit();
    return 1;
  }
  // Shared with the recentlyUsed callback. renderAndWait rewrites it before each Render, so every
  // render reads the new list.
  std::vector<std::string> recent;

  shell::ResourceManager::Options managerOptions;
  managerOptions.preferences.reload = [] {};
  // The int argument is ignored; every call returns the current contents of `recent`.
  managerOptions.preferences.recentlyUsed = [&](int) { return recent; };
  managerOptions.preferences.find = [](std::string_view name,
                                       std::string_view type) -> std::optional<settings::Preference> {
    if (type != "ssh") return std::nullopt;
    // Every other SSH resource has a stored client, so it carries "Open" and "Open With".
    settings::Preference preference{.Name = std::string(name), .SocketType = "ssh"};
    // The last character is a digit, and even digits have even character codes. So resource-00012
    // gets the "terminal" client, and resource-00013 gets a preference without one.
    if (name.back() % 2 == 0) preference.SshClient = "terminal";
    return preference;
  };
  managerOptions.newLauncher = [] { return std::make_unique<NoLaunch>(); };
  auto manager = std::make_unique<shell::ResourceManager>(logger, service, gui, *icons, appState, deviceState,
                                                          trayRequests, std::move(managerOptions));
  auto resources = tray.AddMenuItem("Resources");
  // The reconciler writes each rendered sub-menu under the tray's "Resources" item.
  auto writer = std::make_unique<shell::Reconciler>(tray, shell::Entries{.resources = resources});

  std::printf("%-6s %8s %12s %10s %12s %12s %10s %12s %12s %10s %10s\n", "N", "renders", "render cpu", "render ms",
              "process cpu", "host sees", "signals", "rss before", "rss after", "threads<", "threads>");
  for (int n : sizes) {
    const std::vector<service::Service> all = Resources(n);
    deviceState.SetServices(all);
    // Restarts at 0 for every size, so the recent list's position depends only on the render's
    // order within that size.
    int round = 0;

    // The host sees the render once the recent section starts with the resource opened last.
    const auto renderAndWait = [&](Figures& f) {
      ++round;
      recent.clear();
      // Five resources spaced (k*n)/5 apart, starting at `round`. For n = 20 and round 1 the
      // indices are 1, 5, 9, 13, 17. Round 2 gives 2, 6, 10, 14, 18, so each render moves the
      // section on by one.
      for (int k = 0; k < 5; ++k) recent.push_back(all[static_cast<std::size_t>((round + k * n / 5) % n)].Name);
      // The label the host must see. It changes every round whenever n > 1, so a mirror still
      // holding the previous render does not match.
      const std::string first = recent.front();
      const std::size_t signalsBefore = client->Signals().size();
      const double processBefore = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
      const double threadBefore = CpuMs(CLOCK_THREAD_CPUTIME_ID);
      const auto start = Clock::now();
      // Both Render and Apply are timed. renderCpu counts only this thread, so work on the tray's
      // and host's threads shows only in processCpu.
      writer->Apply(shell::SubMenu::kResources, manager->Render());
      const auto rendered = Clock::now();
      f.renderCpu = CpuMs(CLOCK_THREAD_CPUTIME_ID) - threadBefore;
      const bool seen = client->WaitUntil(
          [&](const systray::host::Menu& menu) {
            // Under Resources: the "Recently used" header, then the recent resources.
            const auto* parent = menu.FindPath("Resources");
            if (parent == nullptr || parent->children.size() < 2) return false;
            // children[0] is the "Recently used" header, so children[1] is the first recent
            // resource.
            const auto* entry = menu.Find(parent->children[1]);
            return entry != nullptr && entry->Label() == first;
          },
          60s);
      // Measured from before the render, so it includes render, publishing and mirroring.
      f.hostSees = Ms(Clock::now() - start);
      f.renderWall = Ms(rendered - start);
      // Let the trailing signals of this render arrive before counting them.
      std::this_thread::sleep_for(200ms);
      // Process CPU includes the 200 ms wait, so signal handling finishing after WaitUntil is
      // counted too.
      f.processCpu = CpuMs(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
      f.signals = static_cast<double>(client->Signals().size() - signalsBefore);
      return seen;
    };

    // The first render of a size builds its whole menu instead of a small change. It is run but
    // kept out of the medians, and RSS and threads are read after it.
    Figures warmup;
    if (!renderAndWait(warmup)) {
      std::fprintf(stderr, "the host never saw the first render of %d resources\n", n);
      tray.Quit();
      return 1;
    }
    const std::string rssBefore = StatusField("VmRSS");
    const std::string threadsBefore = StatusField("Threads");
    std::vector<double> renderCpu, renderWall, processCpu, hostSees, signals;
    for (int i = 0; i < renders; ++i) {
      Figures f;
      if (!renderAndWait(f)) {
        std::fprintf(stderr, "the host never saw render %d of %d resources\n", i, n);
        tray.Quit();
        return 1;
      }
      renderCpu.push_back(f.renderCpu);
      renderWall.push_back(f.renderWall);
      processCpu.push_back(f.processCpu);
      hostSees.push_back(f.hostSees);
      signals.push_back(f.signals);
    }
    // Prints medians for this size, with RSS and threads before (after the warmup) and after the
    // timed renders.
    std::printf("%-6d %8d %10.2fms %8.2fms %10.2fms %10.2fms %10.1f %12s %12s %10s %10s\n", n, renders,
                Median(renderCpu), Median(renderWall), Median(processCpu), Median(hostSees), Median(signals),
                rssBefore.c_str(), StatusField("VmRSS").c_str(), threadsBefore.c_str(), StatusField("Threads").c_str());
    std::fflush(stdout);
  }
  std::printf("medians per render; process cpu: render, publishing and the in-process host's mirroring together\n");
  // Tears down in reverse order of creation: writer, manager, host client. Only then is the tray
  // stopped.
  writer.reset();
  manager.reset();
  client.reset();
  tray.Quit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {20, 500, 3000};
  int renders = 50;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--smoke") {
      sizes = {20, 500};
      renders = 5;
    } else if (arg == "--sizes" && i + 1 < argc) {
      sizes.clear();
      // Splits on commas and converts each piece with atoi. "20,500" gives {20, 500}; a trailing
      // comma ends the loop without adding a size.
      for (std::string_view list = argv[++i]; !list.empty();) {
        const auto comma = list.find(',');
        sizes.push_back(std::atoi(std::string(list.substr(0, comma)).c_str()));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      }
    } else if (arg == "--renders" && i + 1 < argc) {
      // At least one render, so every median has data.
      renders = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--help" || arg == "-h") {
      std::printf(
          "usage: submenus-bench [--smoke] [--sizes N,N,...] [--renders K]\n"
          "Renders the Resources sub-menu with 20, 500 and 3,000 resources, 50 times each (each time another\n"
          "resource was opened last, so the 5 recently used move on by one),\n"
          "into the tray on a private bus with a host mirroring it, and prints per-render medians: CPU and\n"
          "wall time of the render, the process's CPU, time until the host has it, menu signals, and the\n"
          "process's resident memory and threads before and after the renders.\n"
          "--smoke: 20 and 500 resources, 5 renders each.\n");
      return 0;
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  return Run(sizes, renders);
}
