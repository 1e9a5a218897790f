/*
 * Builds a test desktop in order: a private bus, then a host connection to its address, then an
 * optional watcher on that connection. A client mirrors one tray item's menu, and Click, FindShown
 * and ClickUntil act on it by a path of titles. Every wait is bounded by the patience option,
 * through Eventually or the client's WaitUntil. Tray log lines land in a vector shared with tray
 * threads under log_mu_.
 */
#include "lib/systray/host/testing/desktop.h"

#include "lib/systray/host/calls.h"

namespace quorvel::systray_testing {

using namespace std::chrono_literals;

Result<std::unique_ptr<Desktop>> Desktop::Start() { return Start(Options{}); }

Result<std::unique_ptr<Desktop>> Desktop::Start(Options options) {
  // Each step needs the one before: the host connects to the bus's address, and the watcher runs
  // on the host connection. The first failure is returned, and the unique_ptr destroys what was
  // already made.
  auto desktop = std::unique_ptr<Desktop>(new Desktop(options));
  auto bus = host::PrivateBus::Start();
  if (!bus) return std::unexpected(bus.error());
  desktop->bus_ = std::move(*bus);
  auto connected = host::HostBus::Connect(desktop->bus_->Address());
  if (!connected) return std::unexpected(connected.error());
  desktop->host_ = std::move(*connected);
  if (options.watcher) {
    if (auto started = desktop->StartWatcher(options.exportWatcherObject); !started) {
      return std::unexpected(started.error());
    }
  }
  return desktop;
}

// Resets from the most dependent part to the least: the item and watcher use the host connection,
// which needs the daemon.
Desktop::~Desktop() {
  item_.reset();
  watcher_.reset();
  host_.reset();
  bus_.reset();
}

const std::string& Desktop::Address() const { return bus_->Address(); }

std::map<std::string, std::string> Desktop::Environment() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", bus_->Address()}};
}

systray::Options Desktop::TrayOptions(std::string id) {
  systray::Options options;
  options.id = std::move(id);
  options.busAddress = bus_->Address();
  // Caps the retry delay at one second so that a tray comes back soon after RestartBus.
  options.maxRetryDelay = 1s;
  // Captures this, so trays made with these options must be gone before the desktop. The lock is
  // needed because the tray logs from its own thread.
  options.log = [this](systray::LogLevel, std::string_view line) {
    std::lock_guard lock(log_mu_);
    tray_log_.emplace_back(line);
  };
  return options;
}

bool Desktop::NameHasOwner(const std::string& name) {
  auto owner = host::NameOwner(*host_->Use(), name);
  // An error from NameOwner and an empty owner both count as no owner.
  return owner && !owner->empty();
}

Status Desktop::RestartBus() {
  // The count is taken before the restart, so waiting for one more reconnect proves that the host
  // joined the new daemon.
  const int reconnects = host_->Reconnects();
  // The item client is dropped, and callers mirror the item again with WaitForItem.
  item_.reset();
  if (auto restarted = bus_->Restart(); !restarted) return restarted;
  if (!host_->WaitReconnects(reconnects + 1, options_.patience)) return Fail("the host did not come back to the bus");
  if (watcher_ && !Eventually([&] { return !host::Watcher::Owner(*host_).empty(); }, options_.patience)) {
    return Fail("the watcher did not own its name again");
  }
  return {};
}

Status Desktop::StartWatcher(bool exportObject) {
  auto watcher = host::Watcher::Start(*host_, exportObject);
  if (!watcher) return std::unexpected(watcher.error());
  watcher_ = std::move(*watcher);
  return {};
}

void Desktop::StopWatcher() { watcher_.reset(); }

void Desktop::ExportWatcherObject() {
  if (watcher_) watcher_->ExportObject();
}

Result<std::string> Desktop::FindItem(const std::string& name) {
  std::string found;
  const bool seen = Eventually(
      [&] {
        // Asks the watcher when one runs, else the bus through ListItems. The first item
        // containing `name` wins, and an empty name matches any item.
        auto items = watcher_ ? Result<std::vector<std::string>>(watcher_->Items()) : host::ListItems(*host_);
        if (!items) return false;
        for (const auto& item : *items) {
          if (item.find(name) != std::string::npos) {
            found = item;
            return true;
          }
        }
        return false;
      },
      options_.patience);
  if (!seen) return Fail("no tray item" + (name.empty() ? std::string() : " named like " + name) + " appeared");
  return found;
}

Status Desktop::WaitForItem(const std::string& name) {
  auto found = FindItem(name);
  if (!found) return std::unexpected(found.error());
  return MirrorItem(*found);
}

Status Desktop::MirrorItem(const std::string& busName) {
  item_ = std::make_unique<host::ItemClient>(*host_, busName);
  // The item may register before it serves its menu.
  Status mirrored = Fail("not tried");
  // The outcome is in `mirrored`: the last attempt's error when none succeeded.
  (void)Eventually([&] { return (mirrored = item_->StartMirror()).has_value(); }, options_.patience);
  return mirrored;
}

host::ItemClient& Desktop::Item() { return *item_; }

// Returns a copy of the mirror, or an empty menu before any item is mirrored.
host::Menu Desktop::Menu() const { return item_ ? item_->Mirror() : host::Menu{}; }

std::string Desktop::Dump() const { return Menu().Dump(); }

bool Desktop::WaitMenu(const std::function<bool(const host::Menu&)>& ready) {
  return item_ && item_->WaitUntil(ready, options_.patience);
}

Status Desktop::Click(const std::string& path, ClickVia via) {
  if (!item_) return Fail("no tray item mirrored");
  auto shown = FindShown(path);
  if (!shown) return std::unexpected(shown.error());
  // kEvent sends one "clicked" event. kEventGroup sends a group of one, whose reply lists the ids
  // the item did not know, so a non-empty reply is an error.
  if (via == ClickVia::kEvent) return item_->Event(shown->id, "clicked");
  auto idErrors = item_->EventGroup({shown->id});
  if (!idErrors) return std::unexpected(idErrors.error());
  if (!idErrors->empty()) return Fail("the item did not know the entry " + path);
  return {};
}

// Needs a mirrored item. Each round tries the mirror, then opens the sub-menus along the path,
// then waits up to 200 ms for the mirror to change. The deadline is checked after the attempts, so
// a zero patience still tries once.
Result<host::Entry> Desktop::FindShown(const std::string& path) {
  const auto end = std::chrono::steady_clock::now() + options_.patience;
  while (true) {
    const host::Menu mirror = item_->Mirror();
    if (const host::Entry* entry = mirror.FindPath(path)) return *entry;
    // Not in the mirror: it may sit in sub-menus sent once a host opens them.
    if (auto opened = item_->OpenPath(path); opened && opened->FindPath(path) != nullptr) {
      return *opened->FindPath(path);
    }
    if (std::chrono::steady_clock::now() >= end) return Fail("no entry " + path + " in\n" + Dump());
    (void)item_->WaitUntil([&](const host::Menu& m) { return m.FindPath(path) != nullptr; }, 200ms);
  }
}

bool Desktop::ClickUntil(const std::string& path, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + options_.patience;
  // Each round clicks when the entry is found, ignoring errors, and then gives `done` up to 2 s. A
  // patience of 30 s therefore allows about 15 rounds when clicks return quickly.
  while (std::chrono::steady_clock::now() < end) {
    // The entry may be gone by the next try (the item leaves the bus at Quit): no error then.
    const host::Menu menu = Menu();
    if (const host::Entry* entry = menu.FindPath(path); entry != nullptr && item_) {
      (void)item_->Event(entry->id, "clicked");
    } else if (item_) {
      if (auto opened = item_->OpenPath(path); opened && opened->FindPath(path) != nullptr) {
        (void)item_->Event(opened->FindPath(path)->id, "clicked");
      }
    }
    if (Eventually(done, 2s)) return true;
  }
  // One last check after the deadline, in case the final click took effect late.
  return done();
}

std::vector<std::string> Desktop::TrayLog() const {
  std::lock_guard lock(log_mu_);
  // Returns a copy taken under the lock, so callers may read it while trays keep logging.
  return tray_log_;
}

bool Desktop::TrayLogged(std::string_view part) const {
  std::lock_guard lock(log_mu_);
  for (const auto& line : tray_log_) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

// tray_ is declared before thread_, so it is already set when the thread starts and calls Run.
TrayRunner::TrayRunner(systray::Tray& tray, std::function<void()> onReady, std::function<void()> onExit)
    : tray_(tray),
      thread_([this, onReady = std::move(onReady), onExit = std::move(onExit)] { tray_.Run(onReady, onExit); }) {}

TrayRunner::~TrayRunner() { Stop(); }

// Quit comes before join so that Run can return. After the first join the thread is no longer
// joinable, so a second Stop from the destructor only calls Quit again.
void TrayRunner::Stop() {
  tray_.Quit();
  if (thread_.joinable()) thread_.join();
}

}  // namespace quorvel::systray_testing
