#include "lib/systray/session.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "lib/systray/bus_probe.h"
#include "lib/systray/protocol.h"
#include "lib/systray/wire.h"

namespace quorvel::systray::detail {
namespace {

using namespace protocol;

// The first retry of owning the name or registering; each further one waits twice as long.
constexpr std::chrono::milliseconds kFirstRetry{250};
constexpr std::chrono::seconds kBusCallTimeout{5};
// Some watchers answer late while the desktop starts; the call never blocks the loop anyway.
constexpr std::chrono::seconds kRegisterTimeout{25};
// A program that never sets an icon still gets its item registered after this.
constexpr std::chrono::seconds kIconWait{1};
// Some watchers drop an item just after loading it; whether ours is still listed is looked at
// this long after it registered.
constexpr std::chrono::seconds kVerifyDelay{1};
// The first registration again after a drop; each further one waits twice as long.
constexpr std::chrono::milliseconds kFirstReRegistration{500};
// A watcher that drops the item this many times in a row is left alone until it restarts: never a
// loop with a host that keeps dropping it.
constexpr int kMaxReRegistrations = 5;
// A drop after the item stayed registered this long starts the count afresh.
constexpr std::chrono::minutes kStableRegistration{1};
// The most entries an opening sends ahead for the sub-menus inside it (see OpenAhead): a few
// sub-menus' worth, which a host that builds every entry it gets builds in a moment.
constexpr std::size_t kEntriesSentAhead = 200;

// Item names are unique per process: several trays in one process count on from each other.
std::atomic<int> nextNameIndex{1};

// Nothing thrown inside a handler may cross sd-bus (only sdbus::Error is turned into a reply there).
template <class F, class Arg>
void CallAnsweringErrors(F& f, Arg& arg) {
  try {
    f(arg);
  } catch (const sdbus::Error&) {
    throw;
  } catch (const std::exception& e) {
    throw sdbus::Error(kErrorFailed, e.what());
  } catch (...) {
    throw sdbus::Error(kErrorFailed, "unexpected failure");
  }
}

template <class F>
sdbus::method_callback Method(F f) {
  return [f = std::move(f)](sdbus::MethodCall call) { CallAnsweringErrors(f, call); };
}

template <class F>
sdbus::property_get_callback Property(F f) {
  return [f = std::move(f)](sdbus::PropertyGetReply& reply) { CallAnsweringErrors(f, reply); };
}

void ReplyEmpty(sdbus::MethodCall& call) { call.createReply().send(); }

sdbus::Error UnknownId(std::int32_t id) { return sdbus::Error(kErrorInvalidArgs, "unknown id " + std::to_string(id)); }

}  // namespace

Session::Session(const Options& options, Published& published, Hooks hooks)
    : options_(options),
      published_(published),
      hooks_(std::move(hooks)),
      name_backoff_(kFirstRetry, options.maxRetryDelay),
      register_backoff_(kFirstRetry, options.maxRetryDelay),
      icon_deadline_(Clock::now() + kIconWait),
      drop_backoff_(kFirstReRegistration, options.maxRetryDelay) {
  if (const std::string why = ProbeBus(options_.busAddress); !why.empty()) throw std::runtime_error(why);
  connection_ = options_.busAddress.empty() ? sdbus::createSessionBusConnection()
                                            : sdbus::createSessionBusConnectionWithAddress(options_.busAddress);
  bus_ = sdbus::createProxy(*connection_, kBusName, kBusPath);
  watcher_ = sdbus::createProxy(*connection_, kWatcherName, kWatcherPath);
  unique_name_ = connection_->getUniqueName();
  // Export first, then own the name, then register: hosts look at the item as soon as it registers.
  ExportItem();
  ExportMenu();
  WatchUnregistered();
  WatchWatcher();
  RequestName();
}

Session::~Session() = default;

void Session::Log(LogLevel level, std::string_view message) const {
  if (hooks_.log) hooks_.log(level, message);
}

sdbus::Error Session::Refuse(std::string_view method, const std::string& what) const {
  const std::string message = "refused " + std::string(method) + " asking for " + what;
  Log(LogLevel::kError, "tray menu " + message);
  return sdbus::Error(kErrorLimitsExceeded, message);
}

int Session::Fd() const { return connection_->getEventLoopPollData().fd; }

short Session::Events() const { return connection_->getEventLoopPollData().events; }

std::optional<std::chrono::microseconds> Session::BusTimeout() const {
  return connection_->getEventLoopPollData().getRelativeTimeout();
}

void Session::Process() {
  while (connection_->processPendingRequest()) {
  }
}

void Session::ExportItem() {
  item_ = sdbus::createObject(*connection_, kItemPath);
  const auto text = [this](auto field) {
    return Property([this, field](sdbus::PropertyGetReply& reply) { reply << field(published_.snapshot.tray); });
  };
  const auto constant = [](auto value) {
    return Property([value](sdbus::PropertyGetReply& reply) { reply << value; });
  };
  const auto noPixmaps = Property([](sdbus::PropertyGetReply& reply) { WritePixmaps(reply, nullptr); });
  item_->registerProperty(kItemInterface, "Category", "s", constant(std::string("ApplicationStatus")));
  item_->registerProperty(kItemInterface, "Id", "s", constant(options_.id));
  item_->registerProperty(kItemInterface, "Title", "s", text([](const TrayProps& t) { return t.title; }));
  // Never Passive: some hosts hide such items and ignore their signals.
  item_->registerProperty(kItemInterface, "Status", "s", constant(std::string("Active")));
  item_->registerProperty(kItemInterface, "WindowId", "i", constant(std::int32_t{0}));
  item_->registerProperty(kItemInterface, "IconThemePath", "s", constant(std::string()));
  item_->registerProperty(kItemInterface, "Menu", "o", constant(sdbus::ObjectPath(kMenuPath)));
  item_->registerProperty(kItemInterface, "ItemIsMenu", "b", constant(true));
  // Any icon name would win over the pixmaps on every host: keep it empty.
  item_->registerProperty(kItemInterface, "IconName", "s", constant(std::string()));
  item_->registerProperty(kItemInterface, "IconPixmap", "a(iiay)", Property([this](sdbus::PropertyGetReply& reply) {
                            WritePixmaps(reply, published_.snapshot.tray.pixmaps.get());
                          }));
  item_->registerProperty(kItemInterface, "OverlayIconName", "s", constant(std::string()));
  item_->registerProperty(kItemInterface, "OverlayIconPixmap", "a(iiay)", noPixmaps);
  item_->registerProperty(kItemInterface, "AttentionIconName", "s", constant(std::string()));
  item_->registerProperty(kItemInterface, "AttentionIconPixmap", "a(iiay)", noPixmaps);
  item_->registerProperty(kItemInterface, "AttentionMovieName", "s", constant(std::string()));
  item_->registerProperty(kItemInterface, "IconAccessibleDesc", "s",
                          text([](const TrayProps& t) { return t.iconDescription; }));
  // There is no attention icon to describe.
  item_->registerProperty(kItemInterface, "AttentionAccessibleDesc", "s", constant(std::string()));
  item_->registerProperty(kItemInterface, "ToolTip", "(sa(iiay)ss)", Property([this](sdbus::PropertyGetReply& reply) {
                            const TrayProps& tray = published_.snapshot.tray;
                            WriteToolTip(reply, tray.ToolTipTitle(), tray.tooltip);
                          }));
  // No Activate: hosts then open the menu on a plain click, at once.
  item_->registerMethod(kItemInterface, "ContextMenu", "ii", "", Method(ReplyEmpty));
  item_->registerMethod(kItemInterface, "SecondaryActivate", "ii", "", Method(ReplyEmpty));
  item_->registerMethod(kItemInterface, "Scroll", "is", "", Method(ReplyEmpty));
  item_->registerMethod(kItemInterface, "ProvideXdgActivationToken", "s", "", Method(ReplyEmpty));
  for (const char* signal : {"NewTitle", "NewIcon", "NewAttentionIcon", "NewOverlayIcon", "NewToolTip"}) {
    item_->registerSignal(kItemInterface, signal, "");
  }
  item_->registerSignal(kItemInterface, "NewStatus", "s");
  item_->finishRegistration();
}

void Session::ExportMenu() {
  menu_ = sdbus::createObject(*connection_, kMenuPath);
  menu_->registerProperty(kMenuInterface, "Version", "u",
                          Property([](sdbus::PropertyGetReply& reply) { reply << std::uint32_t{3}; }));
  menu_->registerProperty(kMenuInterface, "TextDirection", "s",
                          Property([](sdbus::PropertyGetReply& reply) { reply << "ltr"; }));
  menu_->registerProperty(kMenuInterface, "Status", "s",
                          Property([](sdbus::PropertyGetReply& reply) { reply << "normal"; }));
  menu_->registerProperty(kMenuInterface, "IconThemePath", "as",
                          Property([](sdbus::PropertyGetReply& reply) { reply << std::vector<std::string>{}; }));
  const auto answer = [this](void (Session::*handler)(sdbus::MethodCall&)) {
    return Method([this, handler](sdbus::MethodCall& call) { (this->*handler)(call); });
  };
  menu_->registerMethod(kMenuInterface, "GetLayout", "iias", "u(ia{sv}av)", answer(&Session::AnswerGetLayout));
  menu_->registerMethod(kMenuInterface, "GetGroupProperties", "aias", "a(ia{sv})",
                        answer(&Session::AnswerGetGroupProperties));
  menu_->registerMethod(kMenuInterface, "GetProperty", "is", "v", answer(&Session::AnswerGetProperty));
  menu_->registerMethod(kMenuInterface, "Event", "isvu", "", answer(&Session::AnswerEvent));
  menu_->registerMethod(kMenuInterface, "EventGroup", "a(isvu)", "ai", answer(&Session::AnswerEventGroup));
  menu_->registerMethod(kMenuInterface, "AboutToShow", "i", "b", answer(&Session::AnswerAboutToShow));
  menu_->registerMethod(kMenuInterface, "AboutToShowGroup", "ai", "aiai", answer(&Session::AnswerAboutToShowGroup));
  menu_->registerSignal(kMenuInterface, "LayoutUpdated", "ui");
  menu_->registerSignal(kMenuInterface, "ItemsPropertiesUpdated", "a(ia{sv})a(ias)");
  menu_->registerSignal(kMenuInterface, "ItemActivationRequested", "iu");
  menu_->finishRegistration();
}

void Session::AnswerGetLayout(sdbus::MethodCall& call) {
  std::int32_t parent = 0;
  std::int32_t depth = 0;
  std::vector<std::string> names;
  call >> parent >> depth >> names;
  const PublishedNode* node = published_.snapshot.Find(parent);
  if (node == nullptr) throw UnknownId(parent);
  const std::string host = call.getSender();
  LayoutRequest request{published_.snapshot, published_.opened, depth < 0 ? -1 : depth, KeysFromNames(names)};
  // One desktop's host rebuilds every sub-menu whose children-display a layout brings, and a
  // sub-menu rebuilt while open closes: the first opening of a group whose entries it lacked closed
  // the menu above it, and each refetch built all it held again. That host names the properties it
  // wants and keeps those a reply leaves out; a host that asks for all may take a reply as the whole
  // set. An id never changes kind, so a host that names properties gets a sub-menu's kind once.
  const bool named = !names.empty();
  if (named) request.kindHeld = [&](std::int32_t id) { return views_.HeldKind(host, id); };
  // The bus drops a sender whose message is over its limit: refuse instead, the tray stays.
  if (LayoutSize(request, *node, options_.maxReplyBytes) > options_.maxReplyBytes) {
    throw Refuse("GetLayout", "a reply over " + std::to_string(options_.maxReplyBytes) + " bytes");
  }
  auto reply = call.createReply();
  reply << published_.revision;
  WriteLayout(
      reply, request, *node, [&](std::int32_t id) { views_.Fetched(host, id, published_.generation); },
      [&](std::int32_t id) {
        if (named) views_.HoldsKind(host, id);
      });
  reply.send();
}

void Session::AnswerGetGroupProperties(sdbus::MethodCall& call) {
  std::vector<std::int32_t> ids;
  std::vector<std::string> names;
  call >> ids >> names;
  if (ids.size() > kMaxIdsPerCall) throw Refuse("GetGroupProperties", std::to_string(ids.size()) + " ids");
  const Snapshot& snapshot = published_.snapshot;
  if (ids.empty()) {
    for (const auto& [id, node] : snapshot.nodes) {
      const PublishedNode* up = snapshot.Find(node.parent);
      const bool standIn = up != nullptr && up->placeholder == id;
      if (Reachable(snapshot, node, published_.opened) && !standIn) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
  } else {
    // An id asked for again gets no second copy: a repeated large entry must not swell the reply.
    std::unordered_set<std::int32_t> seen;
    std::erase_if(ids, [&](std::int32_t id) { return !seen.insert(id).second; });
  }
  const KeySet keys = KeysFromNames(names);
  auto reply = call.createReply();
  std::size_t size = 0;
  reply.openContainer("(ia{sv})");
  for (std::int32_t id : ids) {
    const PublishedNode* node = snapshot.Find(id);
    if (node == nullptr) continue;
    size += PropsSize(node->props, keys);
    if (size > options_.maxReplyBytes) {
      throw Refuse("GetGroupProperties", "a reply over " + std::to_string(options_.maxReplyBytes) + " bytes");
    }
    reply.openStruct("ia{sv}");
    reply << id;
    WriteProps(reply, node->props, keys);
    reply.closeStruct();
  }
  reply.closeContainer();
  reply.send();
}

void Session::AnswerGetProperty(sdbus::MethodCall& call) {
  std::int32_t id = 0;
  std::string name;
  call >> id >> name;
  const PublishedNode* node = published_.snapshot.Find(id);
  if (node == nullptr) throw UnknownId(id);
  const KeySet key = KeysFromNames({name}) & node->props.Present();
  if (name.empty() || key == 0) throw sdbus::Error(kErrorInvalidArgs, "unknown property " + name);
  auto reply = call.createReply();
  WriteProp(reply, node->props, static_cast<Key>(key));
  reply.send();
}

// Answer first; the entry's handler runs later on its lane, never here.
void Session::AnswerEvent(sdbus::MethodCall& call) {
  std::int32_t id = 0;
  std::string event;
  sdbus::Variant data;
  std::uint32_t timestamp = 0;
  call >> id >> event >> data >> timestamp;
  if (!hooks_.onEvent(id, event)) throw UnknownId(id);
  // Hosts that open a sub-menu also ask AboutToShow, which tells them to fetch it; a LayoutUpdated
  // here would close a menu some hosts have open.
  if (event == "opened") published_.opened.insert(id);
  call.createReply().send();
  hooks_.afterReply();
}

void Session::AnswerEventGroup(sdbus::MethodCall& call) {
  // All read before any is acted on: a call over the limit does nothing.
  std::vector<std::pair<std::int32_t, std::string>> events;
  call.enterContainer("(isvu)");
  while (call.enterStruct("isvu")) {
    if (events.size() == kMaxEventsPerCall)
      throw Refuse("EventGroup", "more than " + std::to_string(kMaxEventsPerCall) + " events");
    std::int32_t id = 0;
    std::string event;
    sdbus::Variant data;
    std::uint32_t timestamp = 0;
    call >> id >> event >> data >> timestamp;
    call.exitStruct();
    events.emplace_back(id, std::move(event));
  }
  call.clearFlags();
  call.exitContainer();
  std::vector<std::int32_t> idErrors;
  std::vector<std::int32_t> firstOpened;
  for (const auto& [id, event] : events) {
    if (!hooks_.onEvent(id, event)) {
      idErrors.push_back(id);
    } else if (event == "opened") {
      if (Open(id)) firstOpened.push_back(id);
      const std::vector<std::int32_t> ahead = OpenAhead(id);
      firstOpened.insert(firstOpened.end(), ahead.begin(), ahead.end());
    }
  }
  if (!events.empty() && idErrors.size() == events.size()) {
    throw sdbus::Error(kErrorInvalidArgs, "none of the ids exist");
  }
  auto reply = call.createReply();
  reply << idErrors;
  reply.send();
  AnnounceOpened(firstOpened);
  hooks_.afterReply();
}

bool Session::Open(std::int32_t id) {
  const PublishedNode* node = published_.snapshot.Find(id);
  if (node == nullptr || ChildrenSent(*node, published_.opened)) return false;
  published_.opened.insert(id);
  return true;
}

// One desktop's host decides whether a sub-menu scrolls when it opens, from what it holds then:
// entries that come after run past the screen's edge, out of reach. So the entries of the
// on-demand sub-menus inside an opened one go out with it, when together they are few (a host
// builds every entry it gets, shown or not): each of them then opens with what it shows.
std::vector<std::int32_t> Session::OpenAhead(std::int32_t id) {
  const PublishedNode* node = published_.snapshot.Find(id);
  if (node == nullptr || !ChildrenSent(*node, published_.opened)) return {};
  std::vector<std::int32_t> ahead;
  std::size_t entries = 0;
  for (std::int32_t childId : node->children) {
    const PublishedNode* child = published_.snapshot.Find(childId);
    if (child == nullptr || ChildrenSent(*child, published_.opened)) continue;
    entries += child->children.size();
    ahead.push_back(childId);
  }
  if (entries > kEntriesSentAhead) return {};
  for (std::int32_t childId : ahead) published_.opened.insert(childId);
  return ahead;
}

// Hosts built on the GTK menu library send AboutToShowGroup and EventGroup without waiting for
// the answer, and fetch a sub-menu again only on LayoutUpdated: without it an on-demand sub-menu
// keeps its stand-in for good. The layout a host may fetch changed for every host, so the
// revision moves and the sub-menu counts as changed.
void Session::AnnounceOpened(const std::vector<std::int32_t>& ids) {
  if (ids.empty()) return;
  ++published_.revision;
  ++published_.generation;
  for (std::int32_t id : ids) {
    published_.changedAt[id] = published_.generation;
    auto signal = menu_->createSignal(kMenuInterface, "LayoutUpdated");
    signal << published_.revision << id;
    menu_->emitSignal(signal);
  }
}

std::optional<bool> Session::NeedsUpdate(const std::string& host, std::int32_t id) {
  const PublishedNode* node = published_.snapshot.Find(id);
  if (node == nullptr) {
    // Gone lately: the host's copy is stale; a refetch (of the whole menu by most hosts) drops it.
    if (hooks_.recentlyRemoved(id)) return true;
    return std::nullopt;
  }
  if (!node->props.parent && !node->props.root) return false;
  const bool opened = Open(id);
  if (!OpenAhead(id).empty() || opened) return true;
  const std::optional<std::uint64_t> fetched = views_.FetchedAt(host, id);
  return !fetched || *fetched < published_.ChangedAt(id);
}

// Hosts that cache layouts refetch a sub-menu before showing it only when told to here.
void Session::AnswerAboutToShow(sdbus::MethodCall& call) {
  std::int32_t id = 0;
  call >> id;
  // Never a generic failure: some hosts stop asking for good after one.
  const std::optional<bool> update = NeedsUpdate(call.getSender(), id);
  if (!update) throw UnknownId(id);
  auto reply = call.createReply();
  reply << *update;
  reply.send();
}

void Session::AnswerAboutToShowGroup(sdbus::MethodCall& call) {
  std::vector<std::int32_t> ids;
  call >> ids;
  if (ids.size() > kMaxIdsPerCall) throw Refuse("AboutToShowGroup", std::to_string(ids.size()) + " ids");
  const std::string host = call.getSender();
  std::vector<std::int32_t> updatesNeeded;
  std::vector<std::int32_t> idErrors;
  std::vector<std::int32_t> firstOpened;
  for (std::int32_t id : ids) {
    const PublishedNode* node = published_.snapshot.Find(id);
    const bool menu = node != nullptr && (node->props.parent || node->props.root);
    const bool first = menu && Open(id);
    const std::vector<std::int32_t> ahead = menu ? OpenAhead(id) : std::vector<std::int32_t>{};
    if (first) firstOpened.push_back(id);
    firstOpened.insert(firstOpened.end(), ahead.begin(), ahead.end());
    if (first || !ahead.empty()) {
      updatesNeeded.push_back(id);
      continue;
    }
    const std::optional<bool> update = NeedsUpdate(host, id);
    if (!update) {
      idErrors.push_back(id);
    } else if (*update) {
      updatesNeeded.push_back(id);
    }
  }
  auto reply = call.createReply();
  reply << updatesNeeded << idErrors;
  reply.send();
  AnnounceOpened(firstOpened);
}

void Session::WatchWatcher() {
  // Installed before the first look at the watcher, so that no change of owner is missed.
  const std::string rule = std::string("type='signal',sender='") + kBusName + "',interface='" + kBusInterface +
                           "',member='NameOwnerChanged',path='" + kBusPath + "',arg0='" + kWatcherName + "'";
  watcher_match_ = connection_->addMatch(rule, [this](sdbus::Message& message) {
    try {
      std::string name, oldOwner, newOwner;
      message >> name >> oldOwner >> newOwner;
      if (name == kWatcherName) SetWatcherOwner(newOwner);
    } catch (const std::exception& e) {
      Log(LogLevel::kError, std::string("failed to read watcher owner change: ") + e.what());
    }
  });
  auto call = bus_->createMethodCall(kBusName, "GetNameOwner");
  call << std::string(kWatcherName);
  bus_->callMethod(
      call,
      [this](sdbus::MethodReply& reply, const sdbus::Error* error) {
        try {
          if (error != nullptr) {
            // No watcher yet; its arrival is signalled.
            if (!watcher_known_) {
              watcher_known_ = true;
              if (hooks_.onStatus) hooks_.onStatus();
            }
            return;
          }
          std::string owner;
          reply >> owner;
          SetWatcherOwner(owner);
        } catch (const std::exception& e) {
          Log(LogLevel::kError, std::string("failed to read watcher owner: ") + e.what());
        }
      },
      kBusCallTimeout);
}

void Session::WatchUnregistered() {
  // No sender in the rule: the watcher's well-known name cannot be matched here; the handler checks
  // the sender against the watcher's owner.
  const std::string rule = std::string("type='signal',interface='") + kWatcherName +
                           "',member='StatusNotifierItemUnregistered',path='" + kWatcherPath + "'";
  unregistered_match_ = connection_->addMatch(rule, [this](sdbus::Message& message) {
    try {
      std::string service;
      message >> service;
      if (registered_ && message.getSender() == watcher_owner_ && NamesThisItem(service)) {
        OnDropped("it announced the item unregistered");
      }
    } catch (const std::exception& e) {
      Log(LogLevel::kError, std::string("failed to read a watcher's unregistered item: ") + e.what());
    }
  });
}

bool Session::NamesThisItem(const std::string& service) const {
  // "name", "name/path" or "name@/path" (one desktop's own form).
  const std::size_t cut = std::min(service.find('/'), service.find('@'));
  const std::string name = service.substr(0, cut);
  std::string path = cut == std::string::npos ? "" : service.substr(cut);
  if (path.starts_with('@')) path.erase(0, 1);
  if (!path.empty() && path != kItemPath) return false;
  return (!owned_name_.empty() && name == owned_name_) || (!unique_name_.empty() && name == unique_name_);
}

void Session::OnDropped(std::string_view why) {
  const auto now = Clock::now();
  registered_ = false;
  verify_at_.reset();
  ++register_generation_;  // a registration still on its way no longer counts
  if (now - registered_at_ >= kStableRegistration) {
    drops_ = 0;
    drop_backoff_.Reset();
  }
  if (hooks_.onStatus) hooks_.onStatus();
  if (++drops_ > kMaxReRegistrations) {
    Log(LogLevel::kError, "the status notifier watcher " + watcher_owner_ + " dropped the tray item " +
                              std::to_string(kMaxReRegistrations + 1) +
                              " times in a row; not registering again until a watcher starts anew");
    return;
  }
  // One desktop's watcher drops items registered by their bus name (its watch of that name fails
  // just after the first load); registered by their path it follows the unique name instead.
  register_by_path_ = true;
  const auto delay = drop_backoff_.Next();
  Log(LogLevel::kInfo, "the status notifier watcher " + watcher_owner_ + " dropped the tray item (" + std::string(why) +
                           "); registering again in " + std::to_string(delay.count()) + " ms");
  register_retry_at_ = now + delay;
}

void Session::VerifyRegistration() {
  verify_at_.reset();
  const std::uint64_t generation = register_generation_;
  auto call = watcher_->createMethodCall(kPropertiesInterface, "Get");
  call << std::string(kWatcherName) << std::string("RegisteredStatusNotifierItems");
  watcher_->callMethod(
      call,
      [this, generation](sdbus::MethodReply& reply, const sdbus::Error* error) {
        try {
          // No answer tells nothing: the item may well be shown.
          if (error != nullptr || generation != register_generation_ || !registered_) return;
          sdbus::Variant value;
          reply >> value;
          const auto items = value.get<std::vector<std::string>>();
          if (std::none_of(items.begin(), items.end(), [&](const std::string& item) { return NamesThisItem(item); })) {
            OnDropped("the item is not among its registered items");
          }
        } catch (const std::exception& e) {
          Log(LogLevel::kError, std::string("failed to read the watcher's registered items: ") + e.what());
        }
      },
      kBusCallTimeout);
}

void Session::RequestName() {
  name_retry_at_.reset();
  requested_name_ = kItemNamePrefix + std::to_string(getpid()) + "-" + std::to_string(nextNameIndex.fetch_add(1));
  auto call = bus_->createMethodCall(kBusName, "RequestName");
  call << requested_name_ << kDoNotQueue;
  bus_->callMethod(
      call,
      [this](sdbus::MethodReply& reply, const sdbus::Error* error) {
        try {
          if (error != nullptr) {
            Log(LogLevel::kError, "failed to own the tray bus name: " + error->getMessage());
            ScheduleNameRetry();
            return;
          }
          std::uint32_t result = 0;
          reply >> result;
          OnNameReply(result);
        } catch (const std::exception& e) {
          Log(LogLevel::kError, std::string("failed to read the name request reply: ") + e.what());
          ScheduleNameRetry();
        }
      },
      kBusCallTimeout);
}

void Session::OnNameReply(std::uint32_t result) {
  if (result == kPrimaryOwner || result == kAlreadyOwner) {
    owned_name_ = requested_name_;
    name_backoff_.Reset();
    if (hooks_.onStatus) hooks_.onStatus();
    if (!watcher_owner_.empty()) Register();
    return;
  }
  if (result == kExists) {
    RequestName();  // taken by someone else: the next number
    return;
  }
  Log(LogLevel::kError, "unexpected reply to the tray bus name request: " + std::to_string(result));
  ScheduleNameRetry();
}

void Session::ScheduleNameRetry() { name_retry_at_ = Clock::now() + name_backoff_.Next(); }

void Session::SetWatcherOwner(const std::string& owner) {
  if (owner == watcher_owner_ && watcher_known_) return;
  watcher_known_ = true;
  watcher_owner_ = owner;
  registered_ = false;
  register_backoff_.Reset();
  register_retry_at_.reset();
  verify_at_.reset();
  drops_ = 0;
  drop_backoff_.Reset();
  register_by_path_ = false;
  ++register_generation_;  // replies meant for the previous owner no longer count
  if (hooks_.onStatus) hooks_.onStatus();
  if (!watcher_owner_.empty() && !owned_name_.empty()) Register();
}

void Session::Register() {
  register_retry_at_.reset();
  if (!published_.snapshot.tray.pixmaps && Clock::now() < icon_deadline_) {
    waiting_for_icon_ = true;
    register_retry_at_ = icon_deadline_;
    return;
  }
  waiting_for_icon_ = false;
  const std::uint64_t generation = ++register_generation_;
  auto call = watcher_->createMethodCall(kWatcherName, "RegisterStatusNotifierItem");
  // By path, the watcher takes the caller's unique name as the item's service.
  call << (register_by_path_ ? std::string(kItemPath) : owned_name_);
  watcher_->callMethod(
      call,
      [this, generation](sdbus::MethodReply&, const sdbus::Error* error) {
        try {
          if (generation != register_generation_) return;
          if (error == nullptr) {
            // Hosts build the item's menu anew: each gets every sub-menu's kind again.
            views_.ForgetKinds();
            registered_ = true;
            registered_at_ = Clock::now();
            verify_at_ = registered_at_ + kVerifyDelay;
            register_backoff_.Reset();
            Log(LogLevel::kInfo, "tray registered with the status notifier watcher " + watcher_owner_);
            if (hooks_.onStatus) hooks_.onStatus();
            return;
          }
          Log(LogLevel::kError, "failed to register the tray with the status notifier watcher: " + error->getName() +
                                    ": " + error->getMessage());
          ScheduleRegisterRetry();
        } catch (const std::exception& e) {
          Log(LogLevel::kError, std::string("failed to handle the registration reply: ") + e.what());
        }
      },
      kRegisterTimeout);
}

void Session::ScheduleRegisterRetry() {
  // The watcher's name may be owned before its object exists: try again while it has an owner.
  if (watcher_owner_.empty()) return;
  register_retry_at_ = Clock::now() + register_backoff_.Next();
}

std::optional<Clock::time_point> Session::NextTimer() const {
  std::optional<Clock::time_point> next;
  for (const auto& at : {name_retry_at_, register_retry_at_, verify_at_}) {
    if (at && (!next || *at < *next)) next = at;
  }
  return next;
}

void Session::RunTimers(Clock::time_point now) {
  if (name_retry_at_ && *name_retry_at_ <= now) RequestName();
  if (register_retry_at_ && *register_retry_at_ <= now) {
    if (!owned_name_.empty() && !watcher_owner_.empty()) {
      Register();
    } else {
      register_retry_at_.reset();
    }
  }
  if (verify_at_ && *verify_at_ <= now) VerifyRegistration();
}

void Session::Emit(const Changes& changes) {
  if (changes.title) item_->emitSignal(item_->createSignal(kItemInterface, "NewTitle"));
  if (changes.tooltip) item_->emitSignal(item_->createSignal(kItemInterface, "NewToolTip"));
  if (changes.icon) item_->emitSignal(item_->createSignal(kItemInterface, "NewIcon"));
  if (changes.icon && waiting_for_icon_ && published_.snapshot.tray.pixmaps) Register();
  EmitProperties(changes);
  for (std::int32_t parent : changes.layoutParents) {
    auto signal = menu_->createSignal(kMenuInterface, "LayoutUpdated");
    signal << published_.revision << parent;
    menu_->emitSignal(signal);
  }
}

// One ItemsPropertiesUpdated per burst, split where it would pass the bound of a message (the bus
// drops a sender whose message is over its limit).
void Session::EmitProperties(const Changes& changes) {
  std::vector<const PropertyUpdate*> removals;
  std::vector<std::vector<const PropertyUpdate*>> batches(1);
  std::size_t size = 0;
  std::size_t tooLarge = 0;
  for (const PropertyUpdate& update : changes.properties) {
    if (update.removed != 0) removals.push_back(&update);
    if (update.updated == 0) continue;
    const PublishedNode* node = published_.snapshot.Find(update.id);
    if (node == nullptr) continue;
    const std::size_t bytes = PropsSize(node->props, update.updated);
    if (bytes > options_.maxReplyBytes) {
      ++tooLarge;  // hosts keep the old values; nothing that fits could carry the new ones
      continue;
    }
    if (size + bytes > options_.maxReplyBytes) {
      batches.emplace_back();
      size = 0;
    }
    size += bytes;
    batches.back().push_back(&update);
  }
  if (tooLarge > 0) {
    Log(LogLevel::kError, "tray menu property updates of " + std::to_string(tooLarge) +
                              " entries left out: each is over " + std::to_string(options_.maxReplyBytes) + " bytes");
  }
  for (std::size_t i = 0; i < batches.size(); ++i) {
    const bool last = i + 1 == batches.size();
    if (batches[i].empty() && (!last || removals.empty())) continue;
    auto signal = menu_->createSignal(kMenuInterface, "ItemsPropertiesUpdated");
    signal.openContainer("(ia{sv})");
    for (const PropertyUpdate* update : batches[i]) {
      signal.openStruct("ia{sv}");
      signal << update->id;
      WriteProps(signal, published_.snapshot.Find(update->id)->props, update->updated);
      signal.closeStruct();
    }
    signal.closeContainer();
    signal.openContainer("(ias)");
    for (const PropertyUpdate* update : last ? removals : std::vector<const PropertyUpdate*>{}) {
      signal.openStruct("ias");
      signal << update->id;
      std::vector<std::string> names;
      for (std::uint32_t bit = 1; bit & kAllKeys; bit <<= 1) {
        if (update->removed & bit) names.emplace_back(KeyName(static_cast<Key>(bit)));
      }
      signal << names;
      signal.closeStruct();
    }
    signal.closeContainer();
    menu_->emitSignal(signal);
  }
}

void Session::ReleaseName() {
  if (owned_name_.empty()) return;
  try {
    auto call = bus_->createMethodCall(kBusName, "ReleaseName");
    call << owned_name_;
    bus_->callMethod(call, kBusCallTimeout);
  } catch (const std::exception& e) {
    Log(LogLevel::kError, std::string("failed to release the tray bus name: ") + e.what());
  }
  owned_name_.clear();
  if (hooks_.onStatus) hooks_.onStatus();
}

}  // namespace quorvel::systray::detail
