#pragma once

// A desktop on a private bus, for tests and measurements of anything that shows a tray item: a
// dbus-daemon of its own, a host connection, a StatusNotifierWatcher, and a host's view of the item
// (its mirrored menu, clicks by a path of titles). The bus can be killed and restarted under a
// running program.
//
// How to use it:
//
//   auto started = Desktop::Start();                 // or Start({.watcher = false})
//   ASSERT_THAT(started, IsOk());
//   Desktop& desktop = **started;
//
//   // An in-process tray: options carry the bus address; its log lines land in desktop.TrayLog().
//   systray::Tray tray(desktop.TrayOptions("my-test"));
//   TrayRunner running(tray);                        // Run() on a thread; Quit and join at the end
//   // A program instead: start it with desktop.Environment() (DBUS_SESSION_BUS_ADDRESS).
//
//   ASSERT_THAT(desktop.WaitForItem(), IsOk());      // registered (or owning an item name), mirrored
//   ASSERT_TRUE(desktop.WaitMenu([](const host::Menu& m) { return m.FindPath("Quit"); }));
//   ASSERT_THAT(desktop.Click("Resources/db1"), IsOk());  // as a host does; ClickVia::kEventGroup too
//   desktop.Item().GetLayout(0, -1);                 // anything else a host can ask
//
//   ASSERT_THAT(desktop.RestartBus(), IsOk());       // kill the bus, start it again, host back
//
// Destroy trays and programs before the desktop. Every wait is bounded by Options::patience.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/errors/error.h"
#include "lib/systray/host/host.h"
#include "lib/systray/host/private_bus.h"
#include "lib/systray/host/testing/eventually.h"
#include "lib/systray/tray.h"

namespace quorvel::systray_testing {

namespace host = systray::host;

enum class ClickVia { kEvent, kEventGroup };

class Desktop {
 public:
  struct Options {
    // A StatusNotifierWatcher from the start (StartWatcher later otherwise).
    bool watcher = true;
    // False: the watcher owns its name without its object for now (ExportWatcherObject later).
    bool exportWatcherObject = true;
    // The bound of every wait: against hangs on a loaded machine, never a timing check.
    std::chrono::milliseconds patience = std::chrono::seconds(30);
  };

  static Result<std::unique_ptr<Desktop>> Start();
  static Result<std::unique_ptr<Desktop>> Start(Options options);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // The bus
  const std::string& Address() const;
  // The environment a program needs to show its item here.
  std::map<std::string, std::string> Environment() const;
  // Tray options for this desktop: its address, the id, quick retries; log lines go to TrayLog().
  systray::Options TrayOptions(std::string id = "test-tray");
  host::PrivateBus& Bus() { return *bus_; }
  host::HostBus& Host() { return *host_; }
  bool NameHasOwner(const std::string& name);
  // Kills the bus and starts it again on the same address; returns once the host is back on it
  // (the watcher, when one runs, owns its name again). The item is forgotten: WaitForItem again.
  Status RestartBus();

  // The watcher
  Status StartWatcher(bool exportObject = true);
  void StopWatcher();
  void ExportWatcherObject();
  // Nullptr while none runs.
  host::Watcher* Watcher() { return watcher_.get(); }

  // The item
  // Waits until an item is there (registered with the watcher, else owning an item name; the one
  // whose name contains `name` when given) and mirrors its menu.
  Status WaitForItem(const std::string& name = "");
  // Mirrors the item at this bus name at once (no waiting for a registration).
  Status MirrorItem(const std::string& busName);
  // The item found last; only after WaitForItem or MirrorItem succeeded.
  host::ItemClient& Item();
  bool HasItem() const { return item_ != nullptr; }
  host::Menu Menu() const;
  std::string Dump() const;
  bool WaitMenu(const std::function<bool(const host::Menu&)>& ready);
  // The entry at `path` once the item shows it, opening the sub-menus on the way as a user does
  // (sub-menus sent on demand need it); an error after the patience.
  Result<host::Entry> FindShown(const std::string& path);
  // Clicks the entry at a path of titles as a host does, once the mirror shows it (opening the
  // sub-menus on the way as a host does when they are sent on demand).
  Status Click(const std::string& path, ClickVia via = ClickVia::kEvent);
  // Clicks again until `done` holds (a click before the program serves the entry is dropped, as a
  // user's would be); false after the patience.
  bool ClickUntil(const std::string& path, const std::function<bool()>& done);

  // Log lines of trays made with TrayOptions.
  std::vector<std::string> TrayLog() const;
  bool TrayLogged(std::string_view part) const;

  std::chrono::milliseconds Patience() const { return options_.patience; }

 private:
  explicit Desktop(Options options) : options_(options) {}
  Result<std::string> FindItem(const std::string& name);

  Options options_;
  std::unique_ptr<host::PrivateBus> bus_;
  std::unique_ptr<host::HostBus> host_;
  std::unique_ptr<host::Watcher> watcher_;
  std::unique_ptr<host::ItemClient> item_;
  mutable std::mutex log_mu_;
  std::vector<std::string> tray_log_;
};

// Runs a tray on a thread of its own; Stop (or the destructor) quits it and waits for Run to end.
class TrayRunner {
 public:
  explicit TrayRunner(systray::Tray& tray, std::function<void()> onReady = {}, std::function<void()> onExit = {});
  ~TrayRunner();
  TrayRunner(const TrayRunner&) = delete;
  TrayRunner& operator=(const TrayRunner&) = delete;
  void Stop();

 private:
  systray::Tray& tray_;
  std::jthread thread_;
};

}  // namespace quorvel::systray_testing
