#pragma once

// org.kde.StatusNotifierWatcher for tools and tests: items register with it; it drops an item when
// the item's name loses its owner. It follows its bus through restarts (owning the name again, with
// no items until they register anew).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "lib/errors/error.h"
#include "lib/systray/host/host_bus.h"

namespace quorvel::systray::host {

class Watcher : private HostBus::Follower {
 public:
  // How a dropped item is announced: StatusNotifierItemUnregistered naming it as it registered, by
  // its bus name with the item's path ("name/path", or "name@/path" as one desktop writes it), or by
  // its unique name; or no signal at all (it is only gone from RegisteredStatusNotifierItems).
  enum class DropNaming { kAsRegistered, kWithPath, kWithAtPath, kUniqueName, kSilently };

  // Owns the watcher name on `bus`, handing it over to (and taking it from) any later watcher that
  // asks; with exportObject false the name is owned without the object (call ExportObject later),
  // as some desktops do for a while. Fails when another watcher keeps the name.
  static Result<std::unique_ptr<Watcher>> Start(HostBus& bus, bool exportObject = true);
  // The current owner of the watcher name, empty for none.
  static std::string Owner(HostBus& bus);
  ~Watcher() override;  // gives the name up

  void ExportObject();
  // Drops each of the next `times` items right after it registers (negative: every one), as some
  // desktops' watchers do by fault.
  void DropAfterRegistering(int times, DropNaming naming = DropNaming::kAsRegistered);
  std::vector<std::string> Items() const;
  // How many times `service` registered (a re-registration counts again).
  int Registrations(const std::string& service) const;
  bool WaitForItem(std::chrono::milliseconds timeout) const;
  // Lines "registered <item>", "unregistered <item>", and what happens to the name on a new bus.
  void OnChange(std::function<void(const std::string& line)> callback);

 private:
  explicit Watcher(HostBus& bus);
  // Makes the match, the object (when wanted) and owns the name, on a connection nobody serves yet
  // or under a lease.
  Status SetUp(sdbus::IConnection& connection);
  void ExportOn(sdbus::IConnection& connection);
  void OnNameOwnerChanged(sdbus::Message& message);
  // Returns the item's name as listed.
  std::string Register(const std::string& sender, const std::string& service);
  void MaybeDrop(const std::string& sender, const std::string& item);
  void EmitItemSignal(const char* member, const std::string& item);
  void Notify(const std::string& line);
  void BusLost() override;
  void BusBack(sdbus::IConnection& connection) override;

  HostBus& bus_;
  bool export_wanted_ = false;  // under mu_
  std::unique_ptr<sdbus::IObject> object_;
  sdbus::Slot owner_match_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<std::string> items_;
  std::map<std::string, std::string> owner_of_;  // item -> bus name whose loss removes it
  std::map<std::string, int> registrations_;
  int drops_left_ = 0;
  DropNaming drop_naming_ = DropNaming::kAsRegistered;
  std::function<void(const std::string&)> callback_;
};

// The registered items: from the watcher when one runs, else the bus names items own.
Result<std::vector<std::string>> ListItems(HostBus& bus);

}  // namespace quorvel::systray::host
