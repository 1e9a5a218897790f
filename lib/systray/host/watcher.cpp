/*
 * Serves a StatusNotifierWatcher on a host connection. Start runs SetUp on a leased connection,
 * which watches for names leaving the bus, optionally exports the watcher object and requests the
 * watcher name. It then follows the HostBus, so that BusLost clears all state and BusBack runs
 * SetUp again after a reconnect. Registered items, their owners, registration counts, drop
 * settings and the callback are shared under mu_. changed_ is notified on every change of the item
 * list, and signals and callbacks run only after the lock is released. ListItems asks the watcher
 * for its items and falls back to the item names owned on the bus.
 */
#include "lib/systray/host/watcher.h"

#include <algorithm>

#include "lib/systray/host/calls.h"
#include "lib/systray/protocol.h"

namespace quorvel::systray::host {

using namespace protocol;

Watcher::Watcher(HostBus& bus) : bus_(bus) {}

Result<std::unique_ptr<Watcher>> Watcher::Start(HostBus& bus, bool exportObject) {
  auto watcher = std::unique_ptr<Watcher>(new Watcher(bus));
  // Set before SetUp, which reads it to decide whether to export.
  watcher->export_wanted_ = exportObject;
  {
    auto lease = bus.Use();
    if (auto ready = watcher->SetUp(*lease); !ready) return std::unexpected(ready.error());
  }
  // Followed only after SetUp succeeds, so a watcher that failed to start gets no reconnect calls.
  bus.Follow(*watcher);
  return watcher;
}

Status Watcher::SetUp(sdbus::IConnection& connection) {
  try {
    // The match comes first, and the object, when wanted, is exported before the name is
    // requested, so both are in place once the name is owned.
    owner_match_ = connection.addMatch(std::string("type='signal',sender='") + kBusName + "',interface='" +
                                          kBusInterface + "',member='NameOwnerChanged'",
                                      [this](sdbus::Message& message) { OnNameOwnerChanged(message); });
    bool exportWanted = false;
    {
      std::lock_guard lock(mu_);
      exportWanted = export_wanted_;
    }
    if (exportWanted) ExportOn(connection);
    auto daemon = sdbus::createProxy(connection, kBusName, kBusPath);
    auto call = daemon->createMethodCall(kBusInterface, "RequestName");
    call << std::string(kWatcherName) << (kAllowReplacement | kReplaceExisting | kDoNotQueue);
    auto reply = daemon->callMethod(call, kCallTimeout);
    std::uint32_t result = 0;
    reply >> result;
    // Either reply means this connection holds the name; with kDoNotQueue, any other reply means
    // the name is held elsewhere.
    if (result != kPrimaryOwner && result != kAlreadyOwner) {
      return Fail("another watcher owns " + std::string(kWatcherName));
    }
    return {};
  } catch (const std::exception& e) {
    return FailCall("failed to start the watcher", e);
  }
}

void Watcher::OnNameOwnerChanged(sdbus::Message& message) {
  std::string name, oldOwner, newOwner;
  try {
    message >> name >> oldOwner >> newOwner;
  } catch (const std::exception& e) {
    bus_.ReportError(std::string("watcher: unreadable NameOwnerChanged: ") + e.what());
    return;
  }
  // Only names leaving the bus (an empty new owner) matter. Each item whose recorded owner equals
  // that name is removed: the sender for path registrations, the service name otherwise.
  if (!newOwner.empty()) return;
  std::vector<std::string> gone;
  {
    std::lock_guard lock(mu_);
    for (const auto& [item, owner] : owner_of_) {
      if (owner == name) gone.push_back(item);
    }
    for (const auto& item : gone) {
      owner_of_.erase(item);
      std::erase(items_, item);
    }
    changed_.notify_all();
  }
  // Signals and the callback run after mu_ is released, so a callback may call Items without a
  // deadlock.
  for (const auto& item : gone) {
    EmitItemSignal("StatusNotifierItemUnregistered", item);
    Notify("unregistered " + item);
  }
}

// Reports an error and returns an empty string when the lookup fails, so callers test for empty.
std::string Watcher::Owner(HostBus& bus) {
  auto lease = bus.Use();
  auto owner = NameOwner(*lease, kWatcherName);
  if (!owner) {
    bus.ReportError(owner.error().Message());
    return "";
  }
  return *owner;
}

// Unfollowing first keeps BusLost and BusBack from running during teardown. The name is released
// only while the connection is up.
Watcher::~Watcher() {
  bus_.Unfollow(*this);
  auto lease = bus_.Use();
  if (bus_.Connected()) {
    try {
      lease->releaseName(kWatcherName);
    } catch (const std::exception& e) {
      bus_.ReportError(std::string("watcher: failed to give the name up: ") + e.what());
    }
  }
  object_.reset();
  owner_match_.reset();
}

// The wish is recorded so that SetUp after a reconnect exports again; the object is exported now
// only if connected.
void Watcher::ExportObject() {
  {
    std::lock_guard lock(mu_);
    export_wanted_ = true;
  }
  auto lease = bus_.Use();
  if (bus_.Connected()) ExportOn(*lease);
}

void Watcher::ExportOn(sdbus::IConnection& connection) {
  // Does nothing while an object exists. BusLost resets it, so the next SetUp builds a new one.
  if (object_) return;
  object_ = sdbus::createObject(connection, kWatcherPath);
  object_->registerMethod(kWatcherName, "RegisterStatusNotifierItem", "s", "", [this](sdbus::MethodCall call) {
    std::string service;
    call >> service;
    const std::string sender = call.getSender();
    const std::string item = Register(sender, service);
    // The reply goes out before the Registered signal, and MaybeDrop may then unregister the item
    // at once.
    call.createReply().send();
    EmitItemSignal("StatusNotifierItemRegistered", item);
    MaybeDrop(sender, item);
  });
  object_->registerMethod(kWatcherName, "RegisterStatusNotifierHost", "s", "",
                          [](sdbus::MethodCall call) { call.createReply().send(); });
  object_->registerProperty(kWatcherName, "RegisteredStatusNotifierItems", "as",
                            [this](sdbus::PropertyGetReply& reply) { reply << Items(); });
  object_->registerProperty(kWatcherName, "IsStatusNotifierHostRegistered", "b",
                            [](sdbus::PropertyGetReply& reply) { reply << true; });
  object_->registerProperty(kWatcherName, "ProtocolVersion", "i",
                            [](sdbus::PropertyGetReply& reply) { reply << std::int32_t{0}; });
  object_->registerSignal(kWatcherName, "StatusNotifierItemRegistered", "s");
  object_->registerSignal(kWatcherName, "StatusNotifierItemUnregistered", "s");
  object_->registerSignal(kWatcherName, "StatusNotifierHostRegistered", "");
  object_->finishRegistration();
}

// No Unregistered signals are sent, since the object is gone; the callback still hears of each
// lost item.
void Watcher::BusLost() {
  object_.reset();
  owner_match_.reset();
  std::vector<std::string> gone;
  {
    std::lock_guard lock(mu_);
    gone.swap(items_);
    owner_of_.clear();
    changed_.notify_all();
  }
  for (const auto& item : gone) Notify("unregistered " + item);
}

// A failed SetUp is reported and passed to the callback; the watcher stays without its name until
// another BusBack.
void Watcher::BusBack(sdbus::IConnection& connection) {
  if (auto ready = SetUp(connection); !ready) {
    bus_.ReportError("watcher: " + ready.error().Message());
    Notify("lost the watcher name: " + ready.error().Message());
    return;
  }
  Notify("owns the watcher name again");
}

// A path registration is keyed by sender and path: sender ":1.42" with "/StatusNotifierItem" gives
// ":1.42/StatusNotifierItem", owned by ":1.42". Any other service string is both the item and its
// owner.
std::string Watcher::Register(const std::string& sender, const std::string& service) {
  // A path alone means "this object of the caller".
  const std::string item = !service.empty() && service[0] == '/' ? sender + service : service;
  const std::string owner = !service.empty() && service[0] == '/' ? sender : service;
  {
    std::lock_guard lock(mu_);
    // A repeated registration keeps one entry in items_ but still raises its count.
    if (std::find(items_.begin(), items_.end(), item) == items_.end()) items_.push_back(item);
    owner_of_[item] = owner;
    ++registrations_[item];
    changed_.notify_all();
  }
  Notify("registered " + item);
  return item;
}

// Zero turns dropping off. A negative count is never decremented, so every registration is
// dropped.
void Watcher::DropAfterRegistering(int times, DropNaming naming) {
  std::lock_guard lock(mu_);
  drops_left_ = times;
  drop_naming_ = naming;
}

// Removes the item just registered, though its registration count stays. The naming chooses the
// argument of the Unregistered signal. Cutting at the first '/' turns ":1.42/StatusNotifierItem"
// into ":1.42" for kWithPath and kWithAtPath.
void Watcher::MaybeDrop(const std::string& sender, const std::string& item) {
  DropNaming naming = DropNaming::kAsRegistered;
  {
    std::lock_guard lock(mu_);
    if (drops_left_ == 0) return;
    if (drops_left_ > 0) --drops_left_;
    naming = drop_naming_;
    std::erase(items_, item);
    owner_of_.erase(item);
    changed_.notify_all();
  }
  const std::string name = item.substr(0, item.find('/'));
  switch (naming) {
    case DropNaming::kAsRegistered: EmitItemSignal("StatusNotifierItemUnregistered", item); break;
    case DropNaming::kWithPath: EmitItemSignal("StatusNotifierItemUnregistered", name + kItemPath); break;
    case DropNaming::kWithAtPath:
      EmitItemSignal("StatusNotifierItemUnregistered", name + "@" + kItemPath);
      break;
    case DropNaming::kUniqueName: EmitItemSignal("StatusNotifierItemUnregistered", sender); break;
    case DropNaming::kSilently: break;
  }
  Notify("dropped " + item);
}

void Watcher::EmitItemSignal(const char* member, const std::string& item) {
  // Without an exported object no signal is sent. Errors are reported rather than thrown because
  // callers are bus handlers.
  if (!object_) return;
  try {
    auto signal = object_->createSignal(kWatcherName, member);
    signal << item;
    object_->emitSignal(signal);
  } catch (const std::exception& e) {
    bus_.ReportError(std::string("watcher: failed to emit ") + member + ": " + e.what());
  }
}

void Watcher::Notify(const std::string& line) {
  // Copied under the lock and called outside it, so the callback may call back into the watcher.
  std::function<void(const std::string&)> callback;
  {
    std::lock_guard lock(mu_);
    callback = callback_;
  }
  if (callback) callback(line);
}

std::vector<std::string> Watcher::Items() const {
  std::lock_guard lock(mu_);
  return items_;
}

int Watcher::Registrations(const std::string& service) const {
  std::lock_guard lock(mu_);
  auto it = registrations_.find(service);
  return it == registrations_.end() ? 0 : it->second;
}

// Returns true at once when an item is already there, else waits until one appears or the timeout
// passes.
bool Watcher::WaitForItem(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return !items_.empty(); });
}

void Watcher::OnChange(std::function<void(const std::string&)> callback) {
  std::lock_guard lock(mu_);
  callback_ = std::move(callback);
}

// Asks the watcher only when its name has an owner. An empty list or a failed Get falls back to
// the bus names that start with the item prefix, sorted. A failure of the daemon calls becomes an
// error result.
Result<std::vector<std::string>> ListItems(HostBus& bus) {
  auto lease = bus.Use();
  try {
    auto daemon = sdbus::createProxy(*lease, kBusName, kBusPath);
    auto hasOwner = daemon->createMethodCall(kBusInterface, "NameHasOwner");
    hasOwner << std::string(kWatcherName);
    auto ownerReply = daemon->callMethod(hasOwner, kCallTimeout);
    bool watcherRuns = false;
    ownerReply >> watcherRuns;
    if (watcherRuns) {
      try {
        auto watcher = sdbus::createProxy(*lease, kWatcherName, kWatcherPath);
        auto call = watcher->createMethodCall(kPropertiesInterface, "Get");
        call << std::string(kWatcherName) << std::string("RegisteredStatusNotifierItems");
        auto reply = watcher->callMethod(call, kCallTimeout);
        sdbus::Variant value;
        reply >> value;
        auto items = value.get<std::vector<std::string>>();
        if (!items.empty()) return items;
      } catch (const sdbus::Error&) {
        // A watcher without its object: the names items own tell the same.
      }
    }
    auto list = daemon->createMethodCall(kBusInterface, "ListNames");
    auto reply = daemon->callMethod(list, kCallTimeout);
    std::vector<std::string> names;
    reply >> names;
    std::vector<std::string> items;
    for (const auto& name : names) {
      if (name.starts_with(kItemNamePrefix)) items.push_back(name);
    }
    std::sort(items.begin(), items.end());
    return items;
  } catch (const std::exception& e) {
    return FailCall("failed to list tray items", e);
  }
}

}  // namespace quorvel::systray::host
