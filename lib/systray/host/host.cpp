/*
 * Host-side client for tray items over D-Bus, used to see what items show. HostBus owns a
 * connection whose event loop runs on a background thread, so signal handlers and exported methods
 * run alongside callers, which is why Watcher and ItemClient guard their state with mu_ and wake
 * waiters through changed_. Watcher takes the watcher name, records item registrations and drops
 * items whose owner leaves the bus. ItemClient resolves an item's owner and menu path on first
 * use, reads properties and layouts through ReadProps and ReadLayout, keeps a mirror of the whole
 * menu updated from LayoutUpdated and ItemsPropertiesUpdated, and passes each signal to an
 * OnChange callback.
 */
#include "lib/systray/host/host.h"

#include <algorithm>
#include <sstream>

#include "lib/systray/wire.h"

namespace quorvel::systray::host {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPrefix = "org.kde.StatusNotifierItem-";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr std::chrono::seconds kCallTimeout{10};

std::unexpected<Error> FailCall(std::string_view what, const std::exception& e) {
  if (const auto* error = dynamic_cast<const sdbus::Error*>(&e)) {
    return Fail(std::string(what) + ": " + error->getName() + ": " + error->getMessage());
  }
  return Fail(std::string(what) + ": " + e.what());
}

// Reads one variant whose inner signature is given; s, o, b, i and u values land in text, flag or
// number, and ay in bytes. Any other type is skipped, so the message still ends up past the
// variant. The signature is kept so callers can tell which field holds the value.
Prop ReadValue(sdbus::Message& message, const std::string& signature) {
  Prop prop;
  prop.signature = signature;
  message.enterVariant(signature);
  if (signature == "s") {
    message >> prop.text;
  } else if (signature == "o") {
    sdbus::ObjectPath path;
    message >> path;
    prop.text = path;
  } else if (signature == "b") {
    message >> prop.flag;
  } else if (signature == "i") {
    std::int32_t value = 0;
    message >> value;
    prop.number = value;
  } else if (signature == "u") {
    std::uint32_t value = 0;
    message >> value;
    prop.number = value;
  } else if (signature == "ay") {
    prop.bytes = detail::ReadBytes(message);
  } else {
    detail::SkipValue(message, signature);
  }
  message.exitVariant();
  return prop;
}

Props ReadProps(sdbus::Message& message) {
  Props props;
  message.enterContainer("{sv}");
  while (message.enterDictEntry("sv")) {
    std::string key;
    message >> key;
    std::string type, contents;
    // peekType puts the variant's inner signature in contents, which ReadValue needs in order to
    // enter it.
    message.peekType(type, contents);
    // A key that appears twice keeps its last value.
    props[key] = ReadValue(message, contents);
    message.exitDictEntry();
  }
  // The enterDictEntry that ends the loop leaves the message flagged as failed; clearFlags resets
  // that so exitContainer and the reads that follow work.
  message.clearFlags();
  message.exitContainer();
  return props;
}

// (ia{sv}av), recursively; returns the node's id.
std::int32_t ReadLayout(sdbus::Message& message, std::int32_t parent, Menu& out) {
  // Children are read depth first and stored before their parent; each child's parent is the
  // enclosing id, and the top node gets the parent passed in (-1 from GetLayout).
  Entry entry;
  message.enterStruct("ia{sv}av");
  message >> entry.id;
  entry.parent = parent;
  entry.props = ReadProps(message);
  message.enterContainer("v");
  while (message.enterVariant("(ia{sv}av)")) {
    entry.children.push_back(ReadLayout(message, entry.id, out));
    message.exitVariant();
  }
  message.clearFlags();
  message.exitContainer();
  message.exitStruct();
  const std::int32_t id = entry.id;
  // An id seen twice overwrites its earlier entry.
  out.entries[id] = std::move(entry);
  return id;
}

void EraseSubtree(Menu& menu, std::int32_t id) {
  auto it = menu.entries.find(id);
  if (it == menu.entries.end()) return;
  // Children are copied before the entry is erased; an id that is absent ends its branch quietly.
  const auto children = it->second.children;
  menu.entries.erase(it);
  for (std::int32_t child : children) EraseSubtree(menu, child);
}

sdbus::Variant ClickData(bool stringData) {
  // Event data is an empty string when stringData is set, otherwise int32 0.
  return stringData ? sdbus::Variant(std::string()) : sdbus::Variant(std::int32_t{0});
}

}  // namespace

// HostBus

Result<std::unique_ptr<HostBus>> HostBus::Connect(const std::string& address) {
  try {
    auto bus = std::unique_ptr<HostBus>(new HostBus());
    // An empty address means the default session bus.
    bus->connection_ = address.empty() ? sdbus::createSessionBusConnection()
                                       : sdbus::createSessionBusConnectionWithAddress(address);
    // Runs the event loop on a background thread; every handler below runs there.
    bus->connection_->enterEventLoopAsync();
    return bus;
  } catch (const std::exception& e) {
    return FailCall("failed to connect to the bus", e);
  }
}

HostBus::~HostBus() {
  // Stops that loop so no handler runs once the bus is gone.
  if (connection_) connection_->leaveEventLoop();
}

// Watcher

Watcher::Watcher(HostBus& bus) : bus_(bus) {}

Result<std::unique_ptr<Watcher>> Watcher::Start(HostBus& bus, bool exportObject) {
  auto watcher = std::unique_ptr<Watcher>(new Watcher(bus));
  try {
    Watcher* self = watcher.get();
    // Matches NameOwnerChanged for every name; an empty new owner means the name left the bus.
    watcher->ownerMatch_ = bus.Connection().addMatch(
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged'",
        [self](sdbus::Message& message) {
          try {
            std::string name, oldOwner, newOwner;
            message >> name >> oldOwner >> newOwner;
            if (!newOwner.empty()) return;
            std::vector<std::string> gone;
            {
              std::lock_guard lock(self->mu_);
              // Items are gathered first and erased afterwards, so ownerOf_ is not changed while
              // it is being iterated.
              for (const auto& [item, owner] : self->ownerOf_) {
                if (owner == name) gone.push_back(item);
              }
              for (const auto& item : gone) {
                self->ownerOf_.erase(item);
                std::erase(self->items_, item);
              }
              self->changed_.notify_all();
            }
            // Notify runs after mu_ is released, because it locks mu_ again to copy the callback.
            for (const auto& item : gone) self->Notify("unregistered " + item);
          } catch (const std::exception&) {
          }
        });
    // Without the object only the name is held, and ListItems then falls back to scanning bus
    // names.
    if (exportObject) watcher->ExportObject();
    auto daemon = sdbus::createProxy(bus.Connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus");
    auto call = daemon->createMethodCall("org.freedesktop.DBus", "RequestName");
    // Allow replacement, replace existing, do not queue.
    call << std::string(kWatcherName) << std::uint32_t{1 | 2 | 4};
    auto reply = daemon->callMethod(call, kCallTimeout);
    std::uint32_t result = 0;
    reply >> result;
    // RequestName replies 1 when this connection became primary owner and 4 when it already was;
    // with queueing off, any other reply leaves the name with another connection.
    if (result != 1 && result != 4) return Fail("another watcher owns " + std::string(kWatcherName));
  } catch (const std::exception& e) {
    return FailCall("failed to start the watcher", e);
  }
  return watcher;
}

std::string Watcher::Owner(HostBus& bus) {
  try {
    auto daemon = sdbus::createProxy(bus.Connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus");
    auto call = daemon->createMethodCall("org.freedesktop.DBus", "GetNameOwner");
    call << std::string(kWatcherName);
    auto reply = daemon->callMethod(call, kCallTimeout);
    std::string owner;
    reply >> owner;
    return owner;
  } catch (const std::exception&) {
    // Any failure, including a name with no owner, gives an empty string.
    return "";
  }
}

Watcher::~Watcher() {
  try {
    // Errors while releasing are swallowed so the destructor does not throw.
    bus_.Connection().releaseName(kWatcherName);
  } catch (const std::exception&) {
  }
  object_.reset();
}

void Watcher::ExportObject() {
  if (object_) return;
  object_ = sdbus::createObject(bus_.Connection(), kWatcherPath);
  object_->registerMethod(kWatcherName, "RegisterStatusNotifierItem", "s", "", [this](sdbus::MethodCall call) {
    std::string service;
    call >> service;
    // The caller's unique name is passed so that a registration by path alone can be keyed on it.
    Register(call.getSender(), service);
    call.createReply().send();
  });
  // Hosts that register are answered but not recorded.
  object_->registerMethod(kWatcherName, "RegisterStatusNotifierHost", "s", "", [](sdbus::MethodCall call) {
    call.createReply().send();
  });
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

void Watcher::Register(const std::string& sender, const std::string& service) {
  // A path alone means "this object of the caller".
  const std::string item = !service.empty() && service[0] == '/' ? sender + service : service;
  const std::string owner = !service.empty() && service[0] == '/' ? sender : service;
  {
    std::lock_guard lock(mu_);
    // Registering again does not duplicate the item, but the per-item count and the total still
    // rise.
    if (std::find(items_.begin(), items_.end(), item) == items_.end()) items_.push_back(item);
    ownerOf_[item] = owner;
    ++registrations_[item];
    ++total_;
    changed_.notify_all();
  }
  Notify("registered " + item);
}

void Watcher::Notify(const std::string& line) {
  // The callback is copied under mu_ and called unlocked, so it may call back into the watcher
  // without deadlocking.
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

int Watcher::TotalRegistrations() const {
  std::lock_guard lock(mu_);
  return total_;
}

bool Watcher::WaitForItem(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // False when the timeout passes with no item registered.
  return changed_.wait_for(lock, timeout, [&] { return !items_.empty(); });
}

void Watcher::OnChange(std::function<void(const std::string&)> callback) {
  std::lock_guard lock(mu_);
  callback_ = std::move(callback);
}

// Entry and Menu

std::string Entry::Label() const {
  // An absent label gives "".
  auto it = props.find("label");
  if (it == props.end()) return "";
  std::string out;
  const std::string& label = it->second.text;
  for (std::size_t i = 0; i < label.size(); ++i) {
    // Example: "Save__As" becomes "Save_As"; a single underscore is kept as it is.
    if (label[i] == '_' && i + 1 < label.size() && label[i + 1] == '_') ++i;
    out += label[i];
  }
  return out;
}

bool Entry::Separator() const {
  auto it = props.find("type");
  return it != props.end() && it->second.text == "separator";
}

bool Entry::Visible() const {
  auto it = props.find("visible");
  // Visible and Enabled default to true when the property is absent.
  return it == props.end() || it->second.flag;
}

bool Entry::Enabled() const {
  auto it = props.find("enabled");
  return it == props.end() || it->second.flag;
}

bool Entry::Checkbox() const {
  auto it = props.find("toggle-type");
  return it != props.end() && it->second.text == "checkmark";
}

bool Entry::Checked() const {
  auto it = props.find("toggle-state");
  // Needs toggle-type "checkmark" as well as toggle-state 1, so a radio entry never reads as
  // checked.
  return Checkbox() && it != props.end() && it->second.number == 1;
}

bool Entry::HasIcon() const {
  auto it = props.find("icon-data");
  return it != props.end() && !it->second.bytes.empty();
}

const Entry* Menu::Find(std::int32_t id) const {
  auto it = entries.find(id);
  return it == entries.end() ? nullptr : &it->second;
}

const Entry* Menu::FindPath(const std::string& path) const {
  // Each title picks the first non-separator child with that label; a title not found gives null,
  // and an empty path gives the root.
  const Entry* at = Find(0);
  std::stringstream parts(path);
  std::string title;
  while (at != nullptr && std::getline(parts, title, '/')) {
    const Entry* next = nullptr;
    for (std::int32_t child : at->children) {
      const Entry* entry = Find(child);
      if (entry != nullptr && !entry->Separator() && entry->Label() == title) {
        next = entry;
        break;
      }
    }
    at = next;
  }
  return at;
}

std::string Menu::Dump() const {
  std::string out;
  // Held in a std::function so the lambda can call itself.
  const std::function<void(std::int32_t, int)> walk = [&](std::int32_t id, int depth) {
    const Entry* entry = Find(id);
    if (entry == nullptr) return;
    // The root prints nothing and its children sit at depth 0; each level below adds two spaces.
    if (id != 0) {
      out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
      out += entry->Separator() ? "----" : entry->Label();
      if (entry->Checked()) out += " [x]";
      if (!entry->Visible()) out += " (hidden)";
      if (!entry->Enabled()) out += " (disabled)";
      if (entry->HasIcon()) out += " [icon]";
      out += '\n';
    }
    for (std::int32_t child : entry->children) walk(child, id == 0 ? depth : depth + 1);
  };
  walk(0, 0);
  return out;
}

// ItemClient

ItemClient::ItemClient(HostBus& bus, const std::string& service) : bus_(bus), service_(service) {
  // A service "name/path" splits into the bus name and the item's object path; without a slash
  // itemPath_ keeps its initial value.
  const auto slash = service.find('/');
  if (slash != std::string::npos) itemPath_ = service.substr(slash);
  // Signals are told apart by their sender: items of several programs use the same object paths
  // (a menu at "/MenuBar"), and a proxy on a well-known name would take every one of them.
  owner_ = service.substr(0, slash);
  // Names starting with ':' are unique already; others are resolved once here, so a later change
  // of owner is not followed.
  if (!owner_.starts_with(':')) {
    try {
      auto daemon = sdbus::createProxy(bus_.Connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus");
      auto call = daemon->createMethodCall("org.freedesktop.DBus", "GetNameOwner");
      call << owner_;
      auto reply = daemon->callMethod(call, kCallTimeout);
      reply >> owner_;
    } catch (const std::exception&) {
      // No owner now: calls report it.
    }
  }
  // When resolution failed, owner_ still holds the service name, and calls report the error.
  item_ = sdbus::createProxy(bus_.Connection(), owner_, itemPath_);
}

ItemClient::~ItemClient() {
  menu_.reset();
  item_.reset();
}

Result<Props> ItemClient::GetAll() {
  try {
    auto call = item_->createMethodCall(kProperties, "GetAll");
    call << std::string(kItemInterface);
    auto reply = item_->callMethod(call, kCallTimeout);
    return ReadProps(reply);
  } catch (const std::exception& e) {
    return FailCall("failed to read the item's properties", e);
  }
}

Result<std::vector<IconPixmap>> ItemClient::IconPixmaps() {
  try {
    auto call = item_->createMethodCall(kProperties, "Get");
    call << std::string(kItemInterface) << std::string("IconPixmap");
    auto reply = item_->callMethod(call, kCallTimeout);
    std::vector<IconPixmap> out;
    reply.enterVariant("a(iiay)");
    reply.enterContainer("(iiay)");
    while (reply.enterStruct("iiay")) {
      IconPixmap pixmap;
      reply >> pixmap.width >> pixmap.height;
      pixmap.argb = detail::ReadBytes(reply);
      reply.exitStruct();
      out.push_back(std::move(pixmap));
    }
    reply.clearFlags();
    reply.exitContainer();
    reply.exitVariant();
    return out;
  } catch (const std::exception& e) {
    return FailCall("failed to read the item's icon", e);
  }
}

// Runs its body only once menu_ is unset; it also registers every signal handler, so no signal
// reaches the mirror before the first menu call or StartMirror.
Status ItemClient::ResolveMenuPath() {
  if (menu_) return {};
  try {
    auto call = item_->createMethodCall(kProperties, "Get");
    call << std::string(kItemInterface) << std::string("Menu");
    auto reply = item_->callMethod(call, kCallTimeout);
    sdbus::Variant value;
    reply >> value;
    // The Menu property must be an object path; any other type throws and fails the call.
    menuPath_ = value.get<sdbus::ObjectPath>();
    menu_ = sdbus::createProxy(bus_.Connection(), owner_, menuPath_);
    menu_->registerSignalHandler(kMenuInterface, "LayoutUpdated", [this](sdbus::Signal& signal) {
      try {
        std::uint32_t revision = 0;
        std::int32_t parent = 0;
        signal >> revision >> parent;
        // Handlers run on the event-loop thread; a malformed signal is dropped by the catch.
        OnLayoutUpdated(revision, parent);
      } catch (const std::exception&) {
      }
    });
    menu_->registerSignalHandler(kMenuInterface, "ItemsPropertiesUpdated", [this](sdbus::Signal& signal) {
      try {
        MenuSignal received;
        received.name = "ItemsPropertiesUpdated";
        signal.enterContainer("(ia{sv})");
        while (signal.enterStruct("ia{sv}")) {
          std::int32_t id = 0;
          signal >> id;
          received.updated.emplace_back(id, ReadProps(signal));
          signal.exitStruct();
        }
        signal.clearFlags();
        signal.exitContainer();
        // The second argument, property names removed per id, is read as one array.
        std::vector<sdbus::Struct<std::int32_t, std::vector<std::string>>> removed;
        signal >> removed;
        for (auto& entry : removed) received.removed.emplace_back(std::get<0>(entry), std::get<1>(entry));
        OnPropertiesUpdated(std::move(received));
      } catch (const std::exception&) {
      }
    });
    menu_->finishRegistration();
    item_->registerSignalHandler(kItemInterface, "NewIcon", [this](sdbus::Signal&) {
      std::lock_guard lock(mu_);
      ++iconChanges_;
      changed_.notify_all();
    });
    item_->registerSignalHandler(kItemInterface, "NewToolTip", [this](sdbus::Signal&) {
      std::lock_guard lock(mu_);
      ++toolTipChanges_;
      changed_.notify_all();
    });
    item_->finishRegistration();
    return {};
  } catch (const std::exception& e) {
    // Resetting menu_ lets a later call try again.
    menu_.reset();
    return FailCall("failed to find the item's menu", e);
  }
}

Result<Menu> ItemClient::GetLayout(std::int32_t parent, std::int32_t depth, const std::vector<std::string>& names) {
  // Depth -1 asks for the whole subtree and 1 for one level.
  if (auto resolved = ResolveMenuPath(); !resolved) return std::unexpected(resolved.error());
  try {
    auto call = menu_->createMethodCall(kMenuInterface, "GetLayout");
    call << parent << depth << names;
    auto reply = menu_->callMethod(call, kCallTimeout);
    Menu menu;
    reply >> menu.revision;
    // The top node of the reply gets parent -1.
    ReadLayout(reply, -1, menu);
    return menu;
  } catch (const std::exception& e) {
    return FailCall("failed to read the menu layout", e);
  }
}

Result<std::vector<std::pair<std::int32_t, Props>>> ItemClient::GetGroupProperties(
    const std::vector<std::int32_t>& ids, const std::vector<std::string>& names) {
  if (auto resolved = ResolveMenuPath(); !resolved) return std::unexpected(resolved.error());
  try {
    auto call = menu_->createMethodCall(kMenuInterface, "GetGroupProperties");
    call << ids << names;
    auto reply = menu_->callMethod(call, kCallTimeout);
    std::vector<std::pair<std::int32_t, Props>> out;
    reply.enterContainer("(ia{sv})");
    while (reply.enterStruct("ia{sv}")) {
      std::int32_t id = 0;
      reply >> id;
      out.emplace_back(id, ReadProps(reply));
      reply.exitStruct();
    }
    reply.clearFlags();
    reply.exitContainer();
    return out;
  } catch (const std::exception& e) {
    return FailCall("failed to read menu properties", e);
  }
}

Result<Prop> ItemClient::GetProperty(std::int32_t id, const std::string& name) {
  if (auto resolved = ResolveMenuPath(); !resolved) return std::unexpected(resolved.error());
  try {
    auto call = menu_->createMethodCall(kMenuInterface, "GetProperty");
    call << id << name;
    auto reply = menu_->callMethod(call, kCallTimeout);
    std::string type, contents;
    reply.peekType(type, contents);
    return ReadValue(reply, contents);
  } catch (const std::exception& e) {
    return FailCall("failed to read a menu property", e);
  }
}

Status ItemClient::Event(std::int32_t id, const std::string& event, bool stringData) {
  if (auto resolved = ResolveMenuPath(); !resolved) return std::unexpected(resolved.error());
  try {
    auto call = menu_->createMethodCall(kMenuInterface, "Event");
    call << id << event << ClickData(stringData) << std::uint32_t{0};
    // The reply carries nothing; only a failure matters.
    menu_->callMethod(call, kCallTimeout);
    return {};
  } catch (const std::exception& e) {
    return FailCall("failed to send a menu event", e);
  }
}

Result<std::vector<std::int32_t>> ItemClient::EventGroup(const std::vector<std::int32_t>& ids, bool stringData) {
  if (auto resolved = ResolveMenuPath(); !resolved) return std::unexpected(resolved.error());
  try {
    std::vector<sdbus::Struct<std::int32_t, std::string, sdbus::Variant, std::uint32_t>> events;
    // Each id gets a "clicked" event with timestamp 0.
    for (std::int32_t id : ids) events.emplace_back(id, std::string("clicked"), ClickData(stringData), 0u);
    auto call = menu_->createMethodCall(kMenuInterface, "EventGroup");
    call << events;
    auto reply = menu_->callMethod(call, kCallTimeout);
    std::vector<std::int32_t> idErrors;
    reply >> idErrors;
    return idErrors;
  } catch (const std::exception& e) {
    return FailCall("failed to send menu events", e);
  }
}

Result<std::vector<std::int32_t>> ItemClient::AboutToShowGroup(const std::vector<std::int32_t>& ids) {
  if (auto resolved = ResolveMenuPath(); !resolved) return std::unexpected(resolved.error());
  try {
    auto call = menu_->createMethodCall(kMenuInterface, "AboutToShowGroup");
    call << ids;
    auto reply = menu_->callMethod(call, kCallTimeout);
    std::vector<std::int32_t> updates, idErrors;
    // The list of ids needing an update is read and discarded; only the error ids are returned.
    reply >> updates >> idErrors;
    return idErrors;
  } catch (const std::exception& e) {
    return FailCall("failed to announce menus", e);
  }
}

Status ItemClient::StartMirror() {
  if (auto resolved = ResolveMenuPath(); !resolved) return resolved;
  // The whole menu from root 0 replaces mirror_.
  auto menu = GetLayout(0, -1);
  if (!menu) return std::unexpected(menu.error());
  std::lock_guard lock(mu_);
  mirror_ = std::move(*menu);
  changed_.notify_all();
  return {};
}

void ItemClient::OnLayoutUpdated(std::uint32_t revision, std::int32_t parent) {
  MenuSignal received;
  received.name = "LayoutUpdated";
  received.revision = revision;
  received.parent = parent;
  {
    std::lock_guard lock(mu_);
    // Recorded before refetching, so Signals lists it even when both fetches fail.
    signals_.push_back(received);
  }
  // Refetch the named sub-menu as hosts do; the whole menu when it is unknown or gone.
  auto sub = GetLayout(parent, -1);
  std::int32_t at = parent;
  if (!sub) {
    // Example: parent 7 no longer exists, GetLayout(7) fails, and the whole menu from 0 replaces
    // the mirror.
    sub = GetLayout(0, -1);
    at = 0;
  }
  std::function<void(const MenuSignal&)> callback;
  {
    std::lock_guard lock(mu_);
    if (sub) {
      if (at == 0) {
        mirror_ = std::move(*sub);
      } else {
        const auto old = mirror_.entries.find(at);
        // The fetched subtree's root arrives with parent -1; it is reattached to the parent it had
        // in the mirror.
        const std::int32_t above = old == mirror_.entries.end() ? -1 : old->second.parent;
        // The old subtree is dropped first, so descendants that vanished do not linger.
        EraseSubtree(mirror_, at);
        for (auto& [id, entry] : sub->entries) {
          if (id == at) entry.parent = above;
          mirror_.entries[id] = std::move(entry);
        }
        // The revision only moves forward across partial fetches.
        mirror_.revision = std::max(mirror_.revision, sub->revision);
      }
    }
    // When both fetches fail, the mirror stays as it was, but the callback still fires.
    callback = callback_;
    changed_.notify_all();
  }
  if (callback) callback(received);
}

void ItemClient::OnPropertiesUpdated(MenuSignal received) {
  std::function<void(const MenuSignal&)> callback;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, props] : received.updated) {
      auto it = mirror_.entries.find(id);
      // Ids unknown to the mirror are skipped.
      if (it == mirror_.entries.end()) continue;
      for (const auto& [key, value] : props) it->second.props[key] = value;
    }
    for (const auto& [id, keys] : received.removed) {
      auto it = mirror_.entries.find(id);
      if (it == mirror_.entries.end()) continue;
      for (const auto& key : keys) it->second.props.erase(key);
    }
    signals_.push_back(received);
    callback = callback_;
    changed_.notify_all();
  }
  if (callback) callback(received);
}

Menu ItemClient::Mirror() const {
  std::lock_guard lock(mu_);
  return mirror_;
}

std::vector<MenuSignal> ItemClient::Signals() const {
  std::lock_guard lock(mu_);
  return signals_;
}

int ItemClient::IconChanges() const {
  std::lock_guard lock(mu_);
  return iconChanges_;
}

int ItemClient::ToolTipChanges() const {
  std::lock_guard lock(mu_);
  return toolTipChanges_;
}

Result<std::pair<std::string, std::string>> ItemClient::ToolTip() {
  try {
    auto call = item_->createMethodCall(kProperties, "Get");
    call << std::string(kItemInterface) << std::string("ToolTip");
    auto reply = item_->callMethod(call, kCallTimeout);
    reply.enterVariant("(sa(iiay)ss)");
    reply.enterStruct("sa(iiay)ss");
    std::string iconName, title, text;
    reply >> iconName;
    // The tooltip's icon pixmaps are skipped; only title and text are returned.
    detail::SkipValue(reply, "a(iiay)");
    reply >> title >> text;
    reply.exitStruct();
    reply.exitVariant();
    return std::pair{title, text};
  } catch (const std::exception& e) {
    return FailCall("failed to read the item's tooltip", e);
  }
}

bool ItemClient::WaitUntil(const std::function<bool(const Menu&)>& ready, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // ready runs with mu_ held, so it must not call members that lock mu_.
  return changed_.wait_for(lock, timeout, [&] { return ready(mirror_); });
}

void ItemClient::OnChange(std::function<void(const MenuSignal&)> callback) {
  std::lock_guard lock(mu_);
  callback_ = std::move(callback);
}

Result<std::vector<std::string>> ListItems(HostBus& bus) {
  try {
    auto daemon = sdbus::createProxy(bus.Connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus");
    // When the watcher name has no owner, or its list is empty, items are found by the name prefix
    // instead.
    auto hasOwner = daemon->createMethodCall("org.freedesktop.DBus", "NameHasOwner");
    hasOwner << std::string(kWatcherName);
    auto ownerReply = daemon->callMethod(hasOwner, kCallTimeout);
    bool watcherRuns = false;
    ownerReply >> watcherRuns;
    if (watcherRuns) {
      try {
        auto watcher = sdbus::createProxy(bus.Connection(), kWatcherName, kWatcherPath);
        auto call = watcher->createMethodCall(kProperties, "Get");
        call << std::string(kWatcherName) << std::string("RegisteredStatusNotifierItems");
        auto reply = watcher->callMethod(call, kCallTimeout);
        sdbus::Variant value;
        reply >> value;
        auto items = value.get<std::vector<std::string>>();
        if (!items.empty()) return items;
      } catch (const sdbus::Error&) {
        // A watcher without its object: fall back to the names items own.
      }
    }
    auto list = daemon->createMethodCall("org.freedesktop.DBus", "ListNames");
    auto reply = daemon->callMethod(list, kCallTimeout);
    std::vector<std::string> names;
    reply >> names;
    std::vector<std::string> items;
    for (const auto& name : names) {
      if (name.starts_with(kItemPrefix)) items.push_back(name);
    }
    // Sorted so the fallback's order is stable; the watcher's own list is returned in its order.
    std::sort(items.begin(), items.end());
    return items;
  } catch (const std::exception& e) {
    return FailCall("failed to list tray items", e);
  }
}

}  // namespace quorvel::systray::host
