/*
 * Talks to one status item and its menu through two proxies. The proxies are made lazily on the
 * current connection and addressed to the item's unique owner name, not its well-known one. Every
 * call goes through Call, which holds a bus lease and takes proxy_mu_ only while finding or making
 * a proxy. Menu signals arrive on the bus thread, where Follow records and queues them. The
 * follower thread drains the queue, refetching layouts or applying property updates to mirror_
 * under mu_, and then runs the OnChange callback. BusLost drops both proxies, so the next call
 * makes new ones on the new connection.
 */
#include "lib/systray/host/item_client.h"

#include <algorithm>

#include "lib/systray/host/calls.h"
#include "lib/systray/protocol.h"
#include "lib/systray/wire.h"

namespace quorvel::systray::host {

using namespace protocol;

namespace {

// stringData picks an empty string variant, otherwise an int32 zero; Event and EventGroup send it
// as the event's data.
sdbus::Variant ClickData(bool stringData) {
  return stringData ? sdbus::Variant(std::string()) : sdbus::Variant(std::int32_t{0});
}

}  // namespace

ItemClient::ItemClient(HostBus& bus, const std::string& service, Following following)
    : bus_(bus), service_(service), name_(service.substr(0, service.find('/'))), follow_mode_(following) {
  if (const auto slash = service.find('/'); slash != std::string::npos) item_path_ = service.substr(slash);
  // Registered before any proxy exists, so any bus loss from now on reaches BusLost.
  bus_.Follow(*this);
}

ItemClient::~ItemClient() {
  // The follower thread stops first, so no refetch uses the proxies while they go. Unfollowing
  // next keeps BusLost from running on a client being destroyed.
  follower_.request_stop();
  follower_.join();
  bus_.Unfollow(*this);
  // The lease keeps the connection under the proxies from being swapped while they are destroyed.
  auto lease = bus_.Use();
  std::unique_ptr<sdbus::IProxy> item, menu;
  {
    std::lock_guard lock(proxy_mu_);
    // Set under proxy_mu_, so any Call made after this fails instead of making fresh proxies.
    closing_ = true;
    item = std::move(item_);
    menu = std::move(menu_);
  }
  // Outside the proxy lock: a signal handler running now may be waiting for it.
  menu.reset();
  item.reset();
}

void ItemClient::BusLost() {
  // This runs while the bus holds use_mu_ exclusively, so no Call is between getting a proxy and
  // using it. owner_ is cleared so that the next ItemProxy resolves the name again.
  std::lock_guard lock(proxy_mu_);
  menu_.reset();
  item_.reset();
  owner_.clear();
}

Result<sdbus::IProxy*> ItemClient::ItemProxy(sdbus::IConnection& connection) {
  // Callers hold proxy_mu_; an existing proxy is reused as is.
  if (closing_) return Fail("the item client is closing");
  if (item_) return item_.get();
  // Signals are told apart by their sender: items of several programs use the same object paths
  // (a menu at "/MenuBar"), and a proxy on a well-known name would take every one of them.
  std::string owner = name_;
  // A name starting with ':' is already unique and used directly; a well-known name is resolved,
  // and an empty answer is taken as no owner.
  if (!owner.starts_with(':')) {
    auto found = NameOwner(connection, name_);
    if (!found) return std::unexpected(found.error());
    if (found->empty()) return Fail("failed to reach the item: no program owns " + name_);
    owner = *found;
  }
  try {
    item_ = sdbus::createProxy(connection, owner, item_path_);
  } catch (const std::exception& e) {
    return FailCall("failed to reach the item", e);
  }
  // Recorded only once the proxy exists; MenuProxy uses it so that the menu proxy targets the same
  // program.
  owner_ = owner;
  return item_.get();
}

Result<sdbus::IProxy*> ItemClient::MenuProxy(sdbus::IConnection& connection) {
  if (closing_) return Fail("the item client is closing");
  if (menu_) return menu_.get();
  // The menu proxy needs the item proxy, both to read the Menu property and to register the item's
  // signals.
  auto item = ItemProxy(connection);
  if (!item) return item;
  try {
    // Reads the item's Menu property, an object path, and makes the menu proxy at that path on the
    // same owner.
    auto call = (*item)->createMethodCall(kPropertiesInterface, "Get");
    call << std::string(kItemInterface) << std::string("Menu");
    auto reply = (*item)->callMethod(call, kCallTimeout);
    sdbus::Variant value;
    reply >> value;
    menu_ = sdbus::createProxy(connection, owner_, value.get<sdbus::ObjectPath>());
    ListenToMenu(**item, *menu_);
  } catch (const std::exception& e) {
    menu_.reset();
    // The item proxy may carry handlers half registered: start both afresh next time.
    item_.reset();
    return FailCall("failed to find the item's menu", e);
  }
  return menu_.get();
}

void ItemClient::ListenToMenu(sdbus::IProxy& item, sdbus::IProxy& menu) {
  // The handlers run on the bus thread and only read the signal and hand it on; refetching is left
  // to FollowLoop.
  menu.registerSignalHandler(kMenuInterface, "LayoutUpdated", [this](sdbus::Signal& signal) {
    std::uint32_t revision = 0;
    std::int32_t parent = 0;
    try {
      signal >> revision >> parent;
    } catch (const std::exception& e) {
      MirrorError(std::string("unreadable LayoutUpdated: ") + e.what());
      return;
    }
    OnLayoutUpdated(revision, parent);
  });
  menu.registerSignalHandler(kMenuInterface, "ItemsPropertiesUpdated", [this](sdbus::Signal& signal) {
    MenuSignal received;
    try {
      received = ReadPropertiesUpdated(signal);
    } catch (const std::exception& e) {
      MirrorError(std::string("unreadable ItemsPropertiesUpdated: ") + e.what());
      return;
    }
    Follow(std::move(received));
  });
  // With this library, handlers take effect only after finishRegistration, so it follows each
  // proxy's registrations.
  menu.finishRegistration();
  // The icon and tooltip signals only count changes and wake WaitUntil; nothing is fetched for
  // them.
  item.registerSignalHandler(kItemInterface, "NewIcon", [this](sdbus::Signal&) {
    std::lock_guard lock(mu_);
    ++icon_changes_;
    changed_.notify_all();
  });
  item.registerSignalHandler(kItemInterface, "NewToolTip", [this](sdbus::Signal&) {
    std::lock_guard lock(mu_);
    ++tool_tip_changes_;
    changed_.notify_all();
  });
  item.finishRegistration();
}

Result<sdbus::MethodReply> ItemClient::Call(bool menu, const char* interface, const char* method,
                                            const std::function<void(sdbus::MethodCall&)>& arguments,
                                            std::string_view what) {
  // The lease is held across the whole call, so the connection under the proxy cannot be swapped
  // or dropped meanwhile. proxy_mu_ is released before the blocking callMethod.
  auto lease = bus_.Use();
  Result<sdbus::IProxy*> proxy = nullptr;
  {
    std::lock_guard lock(proxy_mu_);
    proxy = menu ? MenuProxy(*lease) : ItemProxy(*lease);
  }
  // The proxy's error is prefixed with `what`, the same text the call's own failures carry.
  if (!proxy) return Fail(std::string(what) + ": " + proxy.error().Message());
  try {
    auto call = (*proxy)->createMethodCall(interface, method);
    // An empty `arguments` sends the call with no arguments.
    if (arguments) arguments(call);
    return (*proxy)->callMethod(call, kCallTimeout);
  } catch (const std::exception& e) {
    return FailCall(what, e);
  }
}

Result<Props> ItemClient::GetAll() {
  auto reply = Call(
      false, kPropertiesInterface, "GetAll", [](sdbus::MethodCall& call) { call << std::string(kItemInterface); },
      "failed to read the item's properties");
  if (!reply) return std::unexpected(reply.error());
  try {
    return ReadProps(*reply);
  } catch (const std::exception& e) {
    return FailCall("failed to read the item's properties", e);
  }
}

Result<std::vector<IconPixmap>> ItemClient::IconPixmaps() {
  auto reply = Call(
      false, kPropertiesInterface, "Get",
      [](sdbus::MethodCall& call) { call << std::string(kItemInterface) << std::string("IconPixmap"); },
      "failed to read the item's icon");
  if (!reply) return std::unexpected(reply.error());
  try {
    std::vector<IconPixmap> out;
    // Properties.Get answers with a variant holding an array of structs. The loop ends when
    // enterStruct fails at the array's end, and clearFlags resets that failure so exitContainer
    // can proceed.
    reply->enterVariant("a(iiay)");
    reply->enterContainer("(iiay)");
    while (reply->enterStruct("iiay")) {
      IconPixmap pixmap;
      *reply >> pixmap.width >> pixmap.height;
      pixmap.argb = detail::ReadBytes(*reply);
      reply->exitStruct();
      out.push_back(std::move(pixmap));
    }
    reply->clearFlags();
    reply->exitContainer();
    reply->exitVariant();
    return out;
  } catch (const std::exception& e) {
    return FailCall("failed to read the item's icon", e);
  }
}

Result<std::pair<std::string, std::string>> ItemClient::ToolTip() {
  auto reply = Call(
      false, kPropertiesInterface, "Get",
      [](sdbus::MethodCall& call) { call << std::string(kItemInterface) << std::string("ToolTip"); },
      "failed to read the item's tooltip");
  if (!reply) return std::unexpected(reply.error());
  try {
    reply->enterVariant("(sa(iiay)ss)");
    reply->enterStruct("sa(iiay)ss");
    std::string iconName, title, text;
    *reply >> iconName;
    // The tooltip's pixmap array is skipped; only its title and text are returned.
    detail::SkipValue(*reply, "a(iiay)");
    *reply >> title >> text;
    reply->exitStruct();
    reply->exitVariant();
    return std::pair{title, text};
  } catch (const std::exception& e) {
    return FailCall("failed to read the item's tooltip", e);
  }
}

Result<Menu> ItemClient::GetLayout(std::int32_t parent, std::int32_t depth, const std::vector<std::string>& names) {
  // The menu proxy is used (menu true); the reply starts with the revision, followed by the layout
  // tree.
  constexpr std::string_view kWhat = "failed to read the menu layout";
  auto reply = Call(
      true, kMenuInterface, "GetLayout", [&](sdbus::MethodCall& call) { call << parent << depth << names; }, kWhat);
  if (!reply) return std::unexpected(reply.error());
  try {
    Menu menu;
    *reply >> menu.revision;
    ReadLayout(*reply, -1, menu);
    return menu;
  } catch (const std::exception& e) {
    return FailCall(kWhat, e);
  }
}

Result<std::vector<std::pair<std::int32_t, Props>>> ItemClient::GetGroupProperties(
    const std::vector<std::int32_t>& ids, const std::vector<std::string>& names) {
  constexpr std::string_view kWhat = "failed to read menu properties";
  auto reply = Call(
      true, kMenuInterface, "GetGroupProperties", [&](sdbus::MethodCall& call) { call << ids << names; }, kWhat);
  if (!reply) return std::unexpected(reply.error());
  try {
    return ReadGroupProperties(*reply);
  } catch (const std::exception& e) {
    return FailCall(kWhat, e);
  }
}

Result<Prop> ItemClient::GetProperty(std::int32_t id, const std::string& name) {
  constexpr std::string_view kWhat = "failed to read a menu property";
  auto reply = Call(
      true, kMenuInterface, "GetProperty", [&](sdbus::MethodCall& call) { call << id << name; }, kWhat);
  if (!reply) return std::unexpected(reply.error());
  try {
    std::string type, contents;
    // A variant's contents signature tells ReadValue which wire type to read, so the property
    // keeps its type.
    reply->peekType(type, contents);
    return ReadValue(*reply, contents);
  } catch (const std::exception& e) {
    return FailCall(kWhat, e);
  }
}

Status ItemClient::Event(std::int32_t id, const std::string& event, bool stringData) {
  auto reply = Call(
      true, kMenuInterface, "Event",
      [&](sdbus::MethodCall& call) { call << id << event << ClickData(stringData) << std::uint32_t{0}; },
      "failed to send a menu event");
  if (!reply) return std::unexpected(reply.error());
  return {};
}

Result<std::vector<std::int32_t>> ItemClient::EventGroup(const std::vector<std::int32_t>& ids, bool stringData,
                                                         const std::string& event) {
  constexpr std::string_view kWhat = "failed to send menu events";
  auto reply = Call(
      true, kMenuInterface, "EventGroup",
      [&](sdbus::MethodCall& call) {
        std::vector<sdbus::Struct<std::int32_t, std::string, sdbus::Variant, std::uint32_t>> events;
        // Each id gets the same event name and data, with a zero timestamp.
        for (std::int32_t id : ids) events.emplace_back(id, event, ClickData(stringData), 0u);
        call << events;
      },
      kWhat);
  if (!reply) return std::unexpected(reply.error());
  try {
    std::vector<std::int32_t> idErrors;
    *reply >> idErrors;
    return idErrors;
  } catch (const std::exception& e) {
    return FailCall(kWhat, e);
  }
}

Result<bool> ItemClient::AboutToShow(std::int32_t id) {
  constexpr std::string_view kWhat = "failed to announce a menu";
  auto reply = Call(
      true, kMenuInterface, "AboutToShow", [&](sdbus::MethodCall& call) { call << id; }, kWhat);
  if (!reply) return std::unexpected(reply.error());
  try {
    bool needsUpdate = false;
    *reply >> needsUpdate;
    return needsUpdate;
  } catch (const std::exception& e) {
    return FailCall(kWhat, e);
  }
}

Result<AboutToShowAnswer> ItemClient::AboutToShowGroup(const std::vector<std::int32_t>& ids) {
  constexpr std::string_view kWhat = "failed to announce menus";
  auto reply = Call(
      true, kMenuInterface, "AboutToShowGroup", [&](sdbus::MethodCall& call) { call << ids; }, kWhat);
  if (!reply) return std::unexpected(reply.error());
  try {
    AboutToShowAnswer answer;
    *reply >> answer.updatesNeeded >> answer.idErrors;
    return answer;
  } catch (const std::exception& e) {
    return FailCall(kWhat, e);
  }
}

Result<Menu> ItemClient::OpenPath(const std::string& path) {
  // The cached mirror is walked only when mirroring and it has entries; otherwise the whole layout
  // is fetched afresh.
  const bool mirroring = follow_mode_ == Following::kMirror && !Mirror().entries.empty();
  Result<Menu> menu = mirroring ? Result<Menu>(Mirror()) : GetLayout(0, -1);
  if (!menu) return menu;
  std::int32_t at = 0;
  std::size_t begin = 0;
  while (begin < path.size()) {
    // For "Resources/db1", the first pass takes "Resources" and the second takes "db1". find gives
    // npos at the end, so min caps the cut at size, and begin moves past it to end the loop. An
    // empty path returns the menu unchanged, and a trailing slash adds no extra step.
    const std::size_t slash = std::min(path.find('/', begin), path.size());
    const std::string title = path.substr(begin, slash - begin);
    begin = slash + 1;
    const Entry* parent = menu->Find(at);
    // A missing entry or title ends the walk without error; the menu as far as it got is returned.
    if (parent == nullptr) break;
    const auto found = std::find_if(parent->children.begin(), parent->children.end(), [&](std::int32_t id) {
      const Entry* entry = menu->Find(id);
      return entry != nullptr && entry->Label() == title;
    });
    if (found == parent->children.end()) break;
    at = *found;
    const Entry* entry = menu->Find(at);
    const auto display = entry->props.find("children-display");
    // Only entries whose children-display is "submenu" are announced; others are stepped into
    // without a call.
    if (display == entry->props.end() || display->second.text != "submenu") continue;
    auto stale = AboutToShow(at);
    if (!stale) return std::unexpected(stale.error());
    // AboutToShow answering false means the sub-menu is current, so nothing is refetched.
    if (!*stale) continue;
    auto sub = GetLayout(at, -1);
    if (!sub) return std::unexpected(sub.error());
    if (mirroring) {
      std::lock_guard lock(mu_);
      // The mirror takes a copy first, because the next ApplyLayout moves `sub` into the returned
      // menu.
      ApplyLayout(mirror_, *sub, at);
      changed_.notify_all();
    }
    ApplyLayout(*menu, std::move(*sub), at);
  }
  return menu;
}

// Mirroring

Status ItemClient::StartMirror() {
  // A signal that comes while the layout is fetched may already have put a newer menu in place:
  // fetch again rather than overwrite it with the older one.
  constexpr int kTries = 20;
  // Compares the count of recorded signals before and after the fetch. A change means a signal
  // came meanwhile, so the layout is fetched again, up to kTries times. On the last try the result
  // is kept anyway.
  for (int tries = 1;; ++tries) {
    std::size_t signalsBefore = 0;
    {
      std::lock_guard lock(mu_);
      signalsBefore = signals_.size();
    }
    auto menu = GetLayout(0, -1);
    if (!menu) return std::unexpected(menu.error());
    std::lock_guard lock(mu_);
    if (signals_.size() != signalsBefore && tries < kTries) continue;
    // mu_ has been held since the count check, so no signal can be recorded between the check and
    // the replacement.
    mirror_ = std::move(*menu);
    changed_.notify_all();
    return {};
  }
}

void ItemClient::OnLayoutUpdated(std::uint32_t revision, std::int32_t parent) {
  MenuSignal received;
  received.name = "LayoutUpdated";
  received.revision = revision;
  received.parent = parent;
  Follow(std::move(received));
}

void ItemClient::Follow(MenuSignal received) {
  std::lock_guard lock(mu_);
  // signals_ is the full history for Signals(), and following_ is the queue FollowLoop drains.
  // Appending both under one lock keeps their orders equal.
  signals_.push_back(received);
  following_.push_back(std::move(received));
  follow_wanted_.notify_all();
}

void ItemClient::FollowLoop(const std::stop_token& stop) {
  while (true) {
    MenuSignal received;
    {
      std::unique_lock lock(mu_);
      // The wait returns false only when a stop is asked and the queue is empty, so signals
      // already queued are still handled before the loop ends.
      if (!follow_wanted_.wait(lock, stop, [&] { return !following_.empty(); })) return;
      received = std::move(following_.front());
      following_.pop_front();
    }
    const bool mirror = follow_mode_ == Following::kMirror;
    std::optional<Menu> sub;
    std::int32_t at = received.parent;
    // Refetch runs without mu_, since GetLayout blocks on the bus. kSignalsOnly fetches nothing
    // and leaves the mirror as it is.
    if (mirror && received.name == "LayoutUpdated") sub = Refetch(received.parent, at);
    std::function<void(const MenuSignal&)> callback;
    {
      std::lock_guard lock(mu_);
      // `at` may have been changed to 0 by Refetch when it fell back to the whole menu.
      if (sub) ApplyLayout(mirror_, std::move(*sub), at);
      if (mirror && received.name != "LayoutUpdated") ApplyProperties(mirror_, received);
      callback = callback_;
      changed_.notify_all();
    }
    // The callback is copied under mu_ but run without it, so it may call Mirror() or OnChange
    // without deadlock.
    if (callback) callback(received);
  }
}

// The sub-menu a LayoutUpdated names, as hosts refetch it; the whole menu (`at` 0) when it is
// unknown or gone.
std::optional<Menu> ItemClient::Refetch(std::int32_t parent, std::int32_t& at) {
  // For example, a failed refetch of parent 7 falls back to the whole menu at 0; a failure at 0 is
  // not retried.
  auto sub = GetLayout(parent, -1);
  at = parent;
  if (!sub && parent != 0) {
    sub = GetLayout(0, -1);
    at = 0;
  }
  if (!sub) {
    // The mirror keeps its old contents; the error is recorded and passed to the bus's log.
    MirrorError("failed to refetch the menu after LayoutUpdated: " + sub.error().Message());
    return std::nullopt;
  }
  return std::move(*sub);
}

void ItemClient::MirrorError(const std::string& line) {
  {
    std::lock_guard lock(mu_);
    mirror_errors_.push_back(line);
  }
  // The line also goes to the bus's error log, prefixed with the service so that several clients
  // can be told apart.
  bus_.ReportError("mirror of " + service_ + ": " + line);
}

Menu ItemClient::Mirror() const {
  std::lock_guard lock(mu_);
  // Returns a copy, so the caller reads it without holding mu_.
  return mirror_;
}

std::vector<MenuSignal> ItemClient::Signals() const {
  std::lock_guard lock(mu_);
  return signals_;
}

int ItemClient::IconChanges() const {
  std::lock_guard lock(mu_);
  return icon_changes_;
}

int ItemClient::ToolTipChanges() const {
  std::lock_guard lock(mu_);
  return tool_tip_changes_;
}

std::vector<std::string> ItemClient::MirrorErrors() const {
  std::lock_guard lock(mu_);
  return mirror_errors_;
}

bool ItemClient::WaitUntil(const std::function<bool(const Menu&)>& ready, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // `ready` is checked under mu_ each time changed_ fires: on StartMirror, FollowLoop, OpenPath
  // and the icon or tooltip signals.
  return changed_.wait_for(lock, timeout, [&] { return ready(mirror_); });
}

void ItemClient::OnChange(std::function<void(const MenuSignal&)> callback) {
  std::lock_guard lock(mu_);
  // A signal whose callback FollowLoop has already copied still goes to the previous callback.
  callback_ = std::move(callback);
}

}  // namespace quorvel::systray::host
