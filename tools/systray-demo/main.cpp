// systray-demo: the tray platform on its own, to show it and to measure it.

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/systray/tray.h"
#include "tools/systray-demo/demo_icons.h"

namespace {

using quorvel::systray::ClickSubscription;
using quorvel::systray::Lane;
using quorvel::systray::MenuItem;
using quorvel::systray::Tray;

constexpr const char* kUsage = R"(usage: systray-demo [--resources N] [--no-hold] [--groups K [--on-demand]]

Shows a tray icon with 14 top-level entries: a checkbox "Enabled", "Open", separators, two small
sub-menus and a sub-menu "Resources" with N entries "Resource 0000", "Resource 0001", ...
(default N = 20), each with a 16x16 icon.

Every click prints "CLICKED <title>" on standard output.
SIGUSR1 rebuilds "Resources" (removes the N entries, adds N new ones), toggles "Enabled" and prints
"REBUILT". SIGTERM or SIGINT (or the "Quit" entry) ends the program.

  --resources N   number of resource entries
  --no-hold       publish the rebuild as it happens instead of as one update
  --groups K      put the resource entries in sub-menus of K entries each, named by their range
  --on-demand     send each such sub-menu's entries only once a host opens it
  --help          this text
)";

// Clicks and rebuilds print from different threads, so the lock keeps lines whole; the flush lets
// a process reading the pipe see each line at once.
void Say(const std::string& line) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Each resource entry has a lane of its own, as the product's resource menu does.
struct ResourceEntry {
  // Removing an entry goes through item; destroying lane and click ends its click handling.
  std::shared_ptr<MenuItem> item;
  std::unique_ptr<Lane> lane;
  ClickSubscription click;
};

struct Grouping {
  // Negative values also give one flat list, since Under only groups when size is positive.
  int size = 0;  // 0: one flat list
  bool onDemand = false;
};

class Demo {
 public:
  Demo(Tray& tray, int resources, bool hold, Grouping grouping)
      : tray_(tray), count_(resources), hold_(hold), grouping_(grouping) {}

  // Menu order follows call order here, giving the 14 top-level entries described in kUsage;
  // resource entries go into the "Resources" sub-menu at the end.
  void Build() {
    enabled_ = tray_.AddMenuItemCheckbox("Enabled", "Toggled by each rebuild", true);
    Fixed(enabled_);
    Fixed(tray_.AddMenuItem("Open"));
    tray_.AddSeparator();
    auto status = tray_.AddMenuItem("Status: demo");
    status->Disable();
    auto colors = tray_.AddMenuItem("Colors");
    for (const char* color : {"Red", "Green", "Blue"}) Fixed(colors->AddSubMenuItem(color));
    auto options = tray_.AddMenuItem("Options");
    Fixed(options->AddSubMenuItemCheckbox("Compact", "", false));
    Fixed(options->AddSubMenuItemCheckbox("Verbose", "", true));
    tray_.AddSeparator();
    resources_ = tray_.AddMenuItem("Resources");
    Fixed(tray_.AddMenuItem("Reconnect"));
    auto hidden = tray_.AddMenuItem("Hidden entry");
    hidden->Hide();
    auto disabled = tray_.AddMenuItem("Disabled entry");
    disabled->Disable();
    tray_.AddSeparator();
    Fixed(tray_.AddMenuItem("About_Demo"));
    quit_ = tray_.AddMenuItem("Quit");
    // Quit has its own handler so it can end the tray run instead of only printing.
    quit_click_ = fixed_lane_.Attach(*quit_, [this] {
      Say("CLICKED Quit");
      tray_.Quit();
    });
    AddResources();
  }

  // The fixed entries' clicks run here, one at a time, like a program's click loop.
  void ServeClicks() { fixed_lane_.Serve(); }
  // Closing the lane is what makes ServeClicks return when the tray stops.
  void StopServing() { fixed_lane_.Close(); }

  void Rebuild() {
    // With --no-hold the hold stays empty, so each removal and addition is published as it
    // happens.
    quorvel::systray::UpdateHold hold;
    if (hold_) hold = tray_.HoldUpdates();
    // Moving out and clearing leaves entries_ empty for AddResources, since a moved-from vector is
    // not guaranteed empty.
    std::vector<ResourceEntry> old = std::move(entries_);
    entries_.clear();
    for (auto& entry : old) entry.item->Remove();
    old.clear();
    // Groups are removed after their entries, so no entry is left inside a removed sub-menu.
    for (auto& group : groups_) group->Remove();
    groups_.clear();
    AddResources();
    if (enabled_->Checked()) {
      enabled_->Uncheck();
    } else {
      enabled_->Check();
    }
    // Releasing the hold publishes all the changes above as one update; the checkbox toggle is
    // included in it.
    hold.Release();
    Say("REBUILT");
  }

 private:
  void Fixed(const std::shared_ptr<MenuItem>& item) {
    // Each handler captures the item's shared_ptr, so the item outlives any click still being
    // served.
    fixed_clicks_.push_back(fixed_lane_.Attach(*item, [item] { Say("CLICKED " + item->Title()); }));
  }

  static std::string ResourceTitle(int i) {
    char title[32];
    // %04d pads to four digits, e.g. 7 gives "Resource 0007"; larger numbers grow the title, which
    // fits easily in 32 bytes.
    std::snprintf(title, sizeof title, "Resource %04d", i);
    return title;
  }

  // The sub-menu the i-th resource goes in: the resources menu itself, or its group.
  std::shared_ptr<MenuItem> Under(int i) {
    if (grouping_.size <= 0) return resources_;
    if (i % grouping_.size == 0) {
      // Example: 25 resources in groups of 10, i = 20: last = 24, so the group is titled "Resource
      // 0020 – Resource 0024".
      const int last = std::min(count_, i + grouping_.size) - 1;
      auto group = resources_->AddSubMenuItem(ResourceTitle(i) + " \u2013 " + ResourceTitle(last));
      if (grouping_.onDemand) group->SetChildrenOnDemand();
      groups_.push_back(std::move(group));
    }
    // Relies on AddResources calling with i rising from 0, so a group has always been opened
    // before any later index uses it.
    return groups_.back();
  }

  void AddResources() {
    entries_.reserve(static_cast<std::size_t>(count_));
    for (int i = 0; i < count_; ++i) {
      const std::string title = ResourceTitle(i);
      ResourceEntry entry;
      entry.item = Under(i)->AddSubMenuItem(title);
      entry.item->SetIcon(icon_);
      // Each entry serves its clicks on its own lane, unlike the fixed entries, which share
      // fixed_lane_.
      entry.lane = std::make_unique<Lane>();
      // The title is copied into the handler, so it stays valid after the entry is removed.
      entry.click = entry.lane->Attach(*entry.item, [t = std::string(title)] { Say("CLICKED " + t); });
      entries_.push_back(std::move(entry));
    }
  }

  Tray& tray_;
  const int count_;
  const bool hold_;
  const Grouping grouping_;
  // One encoded icon is shared by every resource entry rather than encoded per entry.
  const std::shared_ptr<const std::vector<std::uint8_t>> icon_ =
      std::make_shared<const std::vector<std::uint8_t>>(quorvel::systray::demo::ResourceIconPng());
  Lane fixed_lane_;
  std::vector<ClickSubscription> fixed_clicks_;
  ClickSubscription quit_click_;
  std::shared_ptr<MenuItem> enabled_;
  std::shared_ptr<MenuItem> resources_;
  std::shared_ptr<MenuItem> quit_;
  std::vector<ResourceEntry> entries_;
  std::vector<std::shared_ptr<MenuItem>> groups_;
};

}  // namespace

int main(int argc, char** argv) {
  int resources = 20;
  bool hold = true;
  Grouping grouping;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--no-hold") {
      hold = false;
    } else if (arg == "--on-demand") {
      grouping.onDemand = true;
    } else if (arg == "--groups" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), grouping.size);
      // from_chars must consume the whole argument, so "10x" or an empty value is rejected along
      // with zero and negatives.
      if (error != std::errc() || end != value.data() + value.size() || grouping.size < 1) {
        std::fprintf(stderr, "systray-demo: bad --groups value: %s\n", argv[i]);
        return 2;
      }
    } else if (arg == "--resources" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), resources);
      // The count is capped at 1000000; zero is allowed and gives an empty "Resources" sub-menu.
      if (error != std::errc() || end != value.data() + value.size() || resources < 0 || resources > 1000000) {
        std::fprintf(stderr, "systray-demo: bad --resources value: %s\n", argv[i]);
        return 2;
      }
    } else {
      std::fprintf(stderr, "systray-demo: unknown argument: %s\n%s", argv[i], kUsage);
      return 2;
    }
  }

  // Signals are taken by one thread with sigwait; every other thread has them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // The mask is set before the tray and the signal thread exist, so threads created later inherit
  // it and only sigwait receives these signals.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  quorvel::systray::Options options;
  options.id = "systray-demo";
  options.title = "Systray demo";
  Tray tray(options);
  // A failed icon is only reported; the tray still runs without it.
  if (auto set = tray.SetIcon(quorvel::systray::demo::TrayIconPng()); !set) {
    std::fprintf(stderr, "systray-demo: %s\n", set.error().Message().c_str());
  }
  tray.SetTooltip("A tray platform demo");
  Demo demo(tray, resources, hold, grouping);
  demo.Build();

  std::jthread signalThread([&] {
    while (true) {
      int received = 0;
      // A failed wait is simply retried.
      if (sigwait(&signals, &received) != 0) continue;
      if (received == SIGUSR1) {
        demo.Rebuild();
        continue;
      }
      // Any of these ends the run; the thread returns so it can be joined.
      if (received == 0 || received == SIGTERM || received == SIGINT) {
        tray.Quit();
        return;
      }
    }
  });

  // The first callback serves fixed-entry clicks until the second closes their lane.
  tray.Run([&] { demo.ServeClicks(); }, [&] { demo.StopServing(); });
  // Wake the signal thread if the Quit entry ended the run.
  pthread_kill(signalThread.native_handle(), SIGTERM);
  // Joined explicitly so the thread has finished before demo and tray are destroyed.
  signalThread.join();
  return 0;
}
