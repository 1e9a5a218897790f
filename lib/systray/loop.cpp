#include "lib/systray/loop.h"

#include <malloc.h>
#include <poll.h>

#include <algorithm>
#include <exception>

#include "lib/plainlog/plainlog.h"
#include "lib/systray/click_state.h"

namespace quorvel::systray::detail {
namespace {

// A layout change in a menu this large frees enough to be worth handing back.
constexpr std::size_t kTrimNodes = 1000;
// Once the menu has been quiet this long: hosts have fetched the new layout (their replies are the
// largest buffers), and a run of rebuilds pays for one trim, not one each.
constexpr std::chrono::milliseconds kTrimDelay{2000};
// A lost connection is tried again after this; failed tries wait twice as long each time.
constexpr std::chrono::milliseconds kFirstReconnect{500};

// Moves `wakeAt` forward to `at` when that comes sooner.
void WakeBy(std::optional<Clock::time_point>& wakeAt, Clock::time_point at) {
  wakeAt = wakeAt ? std::min(*wakeAt, at) : at;
}

}  // namespace

Loop::Loop(Options options, std::shared_ptr<Model> model, std::shared_ptr<Waker> waker)
    : options_(std::move(options)),
      model_(std::move(model)),
      waker_(std::move(waker)),
      connect_backoff_(kFirstReconnect, options_.maxRetryDelay) {
  published_.snapshot = model_->Publish();
}

Loop::~Loop() {
  Quit();
  if (ready_.joinable()) ready_.join();
}

void Loop::Log(LogLevel level, std::string_view message) const {
  if (options_.log) {
    try {
      options_.log(level, message);
    } catch (...) {
      // A failing log sink must not take the loop down.
    }
    return;
  }
  plainlog::Print(message);
}

void Loop::Quit() {
  quit_.store(true);
  waker_->Wake();
}

std::string Loop::BusName() const {
  std::lock_guard lock(status_mu_);
  return bus_name_;
}

bool Loop::Registered() const {
  std::lock_guard lock(status_mu_);
  return registered_;
}

void Loop::UpdateStatus() {
  {
    std::lock_guard lock(status_mu_);
    bus_name_ = session_ ? session_->BusName() : std::string();
    registered_ = session_ && session_->Registered();
  }
  ReportWatcher();
}

void Loop::ReportWatcher() {
  if (!options_.watcherChanged) return;
  std::optional<bool> present = session_ ? session_->WatcherPresent() : std::nullopt;
  // Without a connection there is no watcher for us; one we told of has gone.
  if (!session_ && watcher_reported_ == true) present = false;
  if (!present || present == watcher_reported_) return;
  watcher_reported_ = present;
  try {
    options_.watcherChanged(*present);
  } catch (const std::exception& e) {
    Log(LogLevel::kError, std::string("tray watcher callback failed: ") + e.what());
  } catch (...) {
    Log(LogLevel::kError, "tray watcher callback failed");
  }
}

void Loop::Run(std::function<void()> onReady, std::function<void()> onExit) {
  if (ran_.exchange(true)) {
    Log(LogLevel::kError, "tray run called twice");
    return;
  }
  ready_ = std::jthread([this, onReady = std::move(onReady)] { CallHandler(onReady, "tray ready handler failed"); });
  while (!quit_.load()) {
    const std::optional<Clock::time_point> wakeAt = Serve();
    if (quit_.load()) break;
    Wait(wakeAt);
  }
  Finish(onExit);
}

void Loop::CallHandler(const std::function<void()>& handler, std::string_view failed) const {
  if (!handler) return;
  try {
    handler();
  } catch (const std::exception& e) {
    Log(LogLevel::kError, std::string(failed) + ": " + e.what());
  } catch (...) {
    Log(LogLevel::kError, failed);
  }
}

bool Loop::ProcessOrDrop() {
  if (!session_) return false;
  try {
    session_->Process();
    return true;
  } catch (const std::exception& e) {
    DropSession(e.what());
    return false;
  }
}

std::optional<Clock::time_point> Loop::Serve() {
  const auto now = Clock::now();
  std::optional<Clock::time_point> wakeAt;
  if (!session_) {
    if (now >= next_connect_) OpenSession();
    if (!session_) wakeAt = next_connect_;
  }
  if (session_) {
    try {
      session_->RunTimers(now);
    } catch (const std::exception& e) {
      DropSession(e.what());
    }
  }
  ProcessOrDrop();
  DispatchClicks();
  // After the requests: a click may have asked for a publish.
  FlushIfDue(Clock::now(), wakeAt);
  ProcessOrDrop();
  // That second pass may have read a click: dispatch it and send its toggle state without waiting
  // for other traffic to wake the loop.
  if (!clicked_.empty()) wakeAt = Clock::now();
  if (local_dirty_since_) WakeBy(wakeAt, *local_dirty_since_ + options_.flushDelay);
  TrimIfDue(Clock::now(), wakeAt);
  if (session_) {
    if (auto timer = session_->NextTimer()) WakeBy(wakeAt, *timer);
  }
  // A connection lost during this pass: sleep no longer than until its reconnect, or the tray
  // would stay off the bus until something else woke the loop.
  if (!session_) WakeBy(wakeAt, next_connect_);
  return wakeAt;
}

void Loop::Wait(std::optional<Clock::time_point> wakeAt) {
  pollfd fds[2] = {{waker_->Fd(), POLLIN, 0}, {-1, 0, 0}};
  nfds_t count = 1;
  int timeout = PollTimeoutMs(wakeAt);
  if (session_) {
    try {
      fds[1] = {session_->Fd(), session_->Events(), 0};
      count = 2;
      if (auto busTimeout = session_->BusTimeout()) {
        const int busMs = static_cast<int>((busTimeout->count() + 999) / 1000);
        timeout = timeout < 0 ? busMs : std::min(timeout, busMs);
      }
    } catch (const std::exception& e) {
      DropSession(e.what());
      return;
    }
  }
  const int ready = poll(fds, count, timeout);
  if (ready > 0 && (fds[0].revents & POLLIN)) waker_->Drain();
  if (ready > 0 && count == 2 && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))) {
    // Read what is left; a closed connection then reports its failure.
    if (ProcessOrDrop()) DropSession("connection closed");
  }
}

void Loop::Finish(const std::function<void()>& onExit) {
  // The item disappears from the desktop first; then the program's exit handler runs.
  Flush();
  if (session_) {
    session_->ReleaseName();
    UpdateStatus();
  }
  CallHandler(onExit, "tray exit handler failed");
  session_.reset();
  UpdateStatus();
}

int Loop::PollTimeoutMs(std::optional<Clock::time_point> wakeAt) const {
  if (!wakeAt) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

void Loop::OpenSession() {
  Session::Hooks hooks;
  hooks.onEvent = [this](std::int32_t id, const std::string& event) { return OnEvent(id, event); };
  hooks.afterReply = [this] { DispatchClicks(); };
  hooks.log = [this](LogLevel level, std::string_view message) { Log(level, message); };
  hooks.onStatus = [this] { UpdateStatus(); };
  hooks.recentlyRemoved = [this](std::int32_t id) { return model_->RecentlyRemoved(id); };
  try {
    // Hosts that come with this connection read the menu as it is now.
    Flush();
    session_ = std::make_unique<Session>(options_, published_, std::move(hooks));
    connect_backoff_.Reset();
  } catch (const std::exception& e) {
    session_.reset();
    next_connect_ = Clock::now() + connect_backoff_.Next();
    Log(LogLevel::kError, std::string("failed to connect the tray to the session bus: ") + e.what());
  }
  UpdateStatus();
}

void Loop::DropSession(std::string_view why) {
  Log(LogLevel::kError, std::string("tray lost its bus connection: ") + std::string(why));
  session_.reset();
  next_connect_ = Clock::now() + kFirstReconnect;
  UpdateStatus();
}

void Loop::FlushIfDue(Clock::time_point now, std::optional<Clock::time_point>& wakeAt) {
  const PendingChanges pending = model_->Pending();
  std::optional<Clock::time_point> due;
  if (pending.dirty) {
    due = pending.holds > 0 ? pending.first + options_.maxHold
                            : std::min(pending.last + options_.flushDelay, pending.first + options_.maxFlushDelay);
  }
  if (local_dirty_since_) {
    const auto local = *local_dirty_since_ + options_.flushDelay;
    if (pending.holds > 0) {
      // A held rebuild must not go out half done: send the toggle states alone.
      if (local <= now) {
        ResendToggles();
      } else {
        wakeAt = wakeAt ? std::min(*wakeAt, local) : local;
      }
    } else {
      due = due ? std::min(*due, local) : local;
    }
  }
  if (!due) return;
  if (*due <= now) {
    Flush();
    return;
  }
  wakeAt = wakeAt ? std::min(*wakeAt, *due) : *due;
}

void Loop::Flush() {
  Snapshot next = model_->Publish();
  KeepOpened(next);
  const Changes changes = Diff(published_.snapshot, next, resend_toggle_, published_.opened);
  resend_toggle_.clear();
  local_dirty_since_.reset();
  if (changes.Layout()) ++published_.revision;
  // Rebuilding a large menu leaves the old entries, both snapshots and the hosts' layout replies
  // freed but resident in the allocator: without a trim the resident size keeps the peak of the
  // largest rebuild for good.
  if (changes.Layout() && std::max(published_.snapshot.nodes.size(), next.nodes.size()) >= kTrimNodes) {
    trim_at_ = Clock::now() + kTrimDelay;
  }
  published_.snapshot = std::move(next);
  StampChanges(changes);
  if (!session_ || !changes.Any()) return;
  if (changes.Layout()) session_->PruneHostViews();
  try {
    session_->Emit(changes);
  } catch (const std::exception& e) {
    Log(LogLevel::kError, std::string("failed to publish tray changes: ") + e.what());
  }
}

void Loop::KeepOpened(const Snapshot& next) {
  // A sub-menu made on-demand after hosts got its entries stays as they know it.
  for (const auto& [id, node] : next.nodes) {
    if (!node.props.onDemand) continue;
    const PublishedNode* was = published_.snapshot.Find(id);
    if (was != nullptr && !was->props.onDemand) published_.opened.insert(id);
  }
  std::erase_if(published_.opened, [&](std::int32_t id) { return next.Find(id) == nullptr; });
}

void Loop::StampChanges(const Changes& changes) {
  if (changes.properties.empty() && !changes.Layout()) return;
  const std::uint64_t generation = ++published_.generation;
  for (std::int32_t parent : changes.layoutParents) published_.changedAt[parent] = generation;
  for (const PropertyUpdate& update : changes.properties) {
    if (const PublishedNode* node = published_.snapshot.Find(update.id))
      published_.changedAt[node->parent] = generation;
  }
  if (changes.Layout()) {
    std::erase_if(published_.changedAt,
                  [&](const auto& entry) { return published_.snapshot.Find(entry.first) == nullptr; });
  }
}

void Loop::TrimIfDue(Clock::time_point now, std::optional<Clock::time_point>& wakeAt) {
  if (!trim_at_) return;
  if (*trim_at_ <= now) {
    malloc_trim(0);
    trim_at_.reset();
    return;
  }
  wakeAt = wakeAt ? std::min(*wakeAt, *trim_at_) : *trim_at_;
}

void Loop::ResendToggles() {
  Changes changes;
  for (std::int32_t id : resend_toggle_) {
    const PublishedNode* node = published_.snapshot.Find(id);
    if (node != nullptr && node->props.kind == Kind::kCheckbox) changes.properties.push_back({id, kToggleState, 0});
  }
  resend_toggle_.clear();
  local_dirty_since_.reset();
  std::sort(changes.properties.begin(), changes.properties.end(),
            [](const PropertyUpdate& a, const PropertyUpdate& b) { return a.id < b.id; });
  if (!session_ || !changes.Any()) return;
  try {
    session_->Emit(changes);
  } catch (const std::exception& e) {
    Log(LogLevel::kError, std::string("failed to publish tray changes: ") + e.what());
  }
}

bool Loop::OnEvent(std::int32_t id, const std::string& event) {
  const PublishedNode* node = published_.snapshot.Find(id);
  if (node == nullptr) return model_->RecentlyRemoved(id);  // removed meanwhile: known, does nothing
  if (event != "clicked") return true;
  auto target = node->node.lock();
  if (!target) return true;  // gone from the program meanwhile: known, does nothing
  if (node->props.kind == Kind::kCheckbox) {
    // Hosts flip the mark on their own; send the real state back.
    resend_toggle_.insert(id);
    if (!local_dirty_since_) local_dirty_since_ = Clock::now();
  }
  clicked_.push_back(std::move(target));
  return true;
}

void Loop::DispatchClicks() {
  // After the replies went out: handlers start only now, on their lanes.
  auto clicked = std::move(clicked_);
  clicked_.clear();
  std::size_t noWorker = 0;
  for (const auto& node : clicked) noWorker += DeliverUserClick(*node) == Delivery::kNoWorker;
  if (noWorker > 0) {
    Log(LogLevel::kError, "tray clicks dropped: " + std::to_string(noWorker) + " while all " +
                              std::to_string(kMaxClickWorkers) + " click workers were busy");
  }
}

}  // namespace quorvel::systray::detail
