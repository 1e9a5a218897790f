#pragma once

// A tray host for tools and tests: a watcher that items register with, and a client that reads an
// item, mirrors its menu as hosts do (following LayoutUpdated and ItemsPropertiesUpdated) and
// clicks its entries.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "lib/errors/error.h"

namespace quorvel::systray::host {

// A bus connection with its own event-loop thread.
class HostBus {
 public:
  // Empty address: the session bus.
  static Result<std::unique_ptr<HostBus>> Connect(const std::string& address);
  ~HostBus();
  sdbus::IConnection& Connection() { return *connection_; }

 private:
  std::unique_ptr<sdbus::IConnection> connection_;
};

// org.kde.StatusNotifierWatcher.
class Watcher {
 public:
  // Owns the watcher name on `bus`, handing it over to (and taking it from) any later watcher that
  // asks; with exportObject false the name is owned without the object (call ExportObject later),
  // as some desktops do for a while. Fails when another watcher keeps the name.
  static Result<std::unique_ptr<Watcher>> Start(HostBus& bus, bool exportObject = true);
  // The current owner of the watcher name, empty for none.
  static std::string Owner(HostBus& bus);
  ~Watcher();  // gives the name up

  void ExportObject();
  std::vector<std::string> Items() const;
  // How many times `service` registered (a re-registration counts again).
  int Registrations(const std::string& service) const;
  int TotalRegistrations() const;
  bool WaitForItem(std::chrono::milliseconds timeout) const;
  void OnChange(std::function<void(const std::string& line)> callback);

 private:
  explicit Watcher(HostBus& bus);
  void Register(const std::string& sender, const std::string& service);
  void Notify(const std::string& line);

  HostBus& bus_;
  std::unique_ptr<sdbus::IObject> object_;
  sdbus::Slot ownerMatch_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<std::string> items_;
  std::map<std::string, std::string> ownerOf_;  // item -> bus name whose loss removes it
  std::map<std::string, int> registrations_;
  int total_ = 0;
  std::function<void(const std::string&)> callback_;
};

struct Prop {
  std::string signature;  // the variant's type
  std::string text;       // s, o
  bool flag = false;      // b
  std::int64_t number = 0;  // i, u
  std::vector<std::uint8_t> bytes;  // ay
};
using Props = std::map<std::string, Prop>;

struct Entry {
  std::int32_t id = 0;
  std::int32_t parent = -1;
  Props props;
  std::vector<std::int32_t> children;

  std::string Label() const;  // with "__" shown as "_"
  bool Separator() const;
  bool Visible() const;
  bool Enabled() const;
  bool Checkbox() const;
  bool Checked() const;
  bool HasIcon() const;
};

struct Menu {
  std::uint32_t revision = 0;
  std::map<std::int32_t, Entry> entries;  // root has id 0

  const Entry* Find(std::int32_t id) const;
  // Follows a path of titles ("Resources/Resource 0001"); nullptr when not found.
  const Entry* FindPath(const std::string& path) const;
  // Indented tree: title, [x] checked, (hidden), (disabled), [icon].
  std::string Dump() const;
};

// One received menu signal.
struct MenuSignal {
  std::string name;  // "LayoutUpdated" or "ItemsPropertiesUpdated"
  std::uint32_t revision = 0;
  std::int32_t parent = 0;
  std::vector<std::pair<std::int32_t, Props>> updated;
  std::vector<std::pair<std::int32_t, std::vector<std::string>>> removed;
};

struct IconPixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;
};

class ItemClient {
 public:
  // `service` as registered: a bus name, optionally followed by an object path.
  ItemClient(HostBus& bus, const std::string& service);
  ~ItemClient();

  // org.freedesktop.DBus.Properties.GetAll on the item, each value with its wire type.
  Result<Props> GetAll();
  Result<std::vector<IconPixmap>> IconPixmaps();
  Result<Menu> GetLayout(std::int32_t parent, std::int32_t depth, const std::vector<std::string>& names = {});
  Result<std::vector<std::pair<std::int32_t, Props>>> GetGroupProperties(const std::vector<std::int32_t>& ids,
                                                                        const std::vector<std::string>& names = {});
  Result<Prop> GetProperty(std::int32_t id, const std::string& name);
  // Event with a data variant of int32 0 (some hosts) or of an empty string (others).
  Status Event(std::int32_t id, const std::string& event, bool stringData = false);
  Result<std::vector<std::int32_t>> EventGroup(const std::vector<std::int32_t>& ids, bool stringData = false);
  Result<std::vector<std::int32_t>> AboutToShowGroup(const std::vector<std::int32_t>& ids);

  // Mirroring, as a host does: fetch everything, then follow the signals (refetching the sub-menu
  // a LayoutUpdated names, applying property updates).
  Status StartMirror();
  Menu Mirror() const;
  std::vector<MenuSignal> Signals() const;
  int IconChanges() const;
  int ToolTipChanges() const;
  // The item's ToolTip property: its title and text.
  Result<std::pair<std::string, std::string>> ToolTip();
  // Waits until `ready(mirror)` holds; false after `timeout`.
  bool WaitUntil(const std::function<bool(const Menu&)>& ready, std::chrono::milliseconds timeout) const;
  void OnChange(std::function<void(const MenuSignal&)> callback);

  const std::string& Service() const { return service_; }
  const std::string& MenuPath() const { return menuPath_; }

 private:
  Status ResolveMenuPath();
  void OnLayoutUpdated(std::uint32_t revision, std::int32_t parent);
  void OnPropertiesUpdated(MenuSignal signal);

  HostBus& bus_;
  std::string service_;
  std::string owner_;  // the unique name behind the service
  std::string itemPath_ = "/StatusNotifierItem";
  std::string menuPath_;
  std::unique_ptr<sdbus::IProxy> item_;
  std::unique_ptr<sdbus::IProxy> menu_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  Menu mirror_;
  std::vector<MenuSignal> signals_;
  int iconChanges_ = 0;
  int toolTipChanges_ = 0;
  std::function<void(const MenuSignal&)> callback_;
};

// The registered items: from the watcher when one runs, else the bus names items own.
Result<std::vector<std::string>> ListItems(HostBus& bus);

}  // namespace quorvel::systray::host
