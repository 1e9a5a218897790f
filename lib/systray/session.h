#pragma once

// One connection to the bus, used only by the loop thread: the exported item and menu, the owned
// name, and the registration with the watcher (again on every new watcher owner).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "lib/systray/backoff.h"
#include "lib/systray/host_views.h"
#include "lib/systray/published.h"
#include "lib/systray/snapshot.h"
#include "lib/systray/tray.h"

namespace quorvel::systray::detail {

using Clock = std::chrono::steady_clock;

class Session {
 public:
  struct Hooks {
    // A menu event from a host; returns false when the id is unknown. Must not block.
    std::function<bool(std::int32_t id, const std::string& event)> onEvent;
    // The reply to the events went out: start what they asked for. Must not block.
    std::function<void()> afterReply;
    std::function<void(LogLevel, std::string_view)> log;
    // The owned name, the registration or what is known of the watcher changed.
    std::function<void()> onStatus;
    // Whether the id was taken out of the menu lately.
    std::function<bool(std::int32_t id)> recentlyRemoved;
  };

  // Connects and exports; owning the name and registering then proceed without blocking.
  // Throws (sdbus::Error or std::exception) when the bus cannot be reached. Hosts' calls may mark
  // on-demand sub-menus opened in `published`.
  Session(const Options& options, Published& published, Hooks hooks);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int Fd() const;
  short Events() const;
  // Time until sd-bus wants to run again; nullopt for none.
  std::optional<std::chrono::microseconds> BusTimeout() const;
  // Handles everything pending on the connection; throws when the connection failed.
  void Process();
  std::optional<Clock::time_point> NextTimer() const;
  void RunTimers(Clock::time_point now);
  void Emit(const Changes& changes);
  // Forgets what hosts fetched of sub-menus that are gone.
  void PruneHostViews() { views_.Prune(published_.snapshot); }
  // Gives the name up (a short call to the bus); the item disappears from hosts.
  void ReleaseName();

  const std::string& BusName() const { return owned_name_; }
  bool Registered() const { return registered_; }
  // Whether a watcher owns its name; nullopt until the bus has told.
  std::optional<bool> WatcherPresent() const {
    return watcher_known_ ? std::optional<bool>(!watcher_owner_.empty()) : std::nullopt;
  }

 private:
  void ExportItem();
  void ExportMenu();
  // The menu's methods, each answering one host call; an sdbus::Error thrown is the host's answer.
  void AnswerGetLayout(sdbus::MethodCall& call);
  void AnswerGetGroupProperties(sdbus::MethodCall& call);
  void AnswerGetProperty(sdbus::MethodCall& call);
  void AnswerEvent(sdbus::MethodCall& call);
  void AnswerEventGroup(sdbus::MethodCall& call);
  void AnswerAboutToShow(sdbus::MethodCall& call);
  void AnswerAboutToShowGroup(sdbus::MethodCall& call);
  // Whether `host` should fetch sub-menu `id` again before showing it (nullopt: unknown id). An
  // on-demand sub-menu asked about is opened, and those inside it when their entries are few.
  std::optional<bool> NeedsUpdate(const std::string& host, std::int32_t id);
  // Sends the entries of an on-demand sub-menu from now on; true when they had not been sent.
  bool Open(std::int32_t id);
  // Opens the on-demand sub-menus inside the opened sub-menu `id` too when their entries together
  // are few; the ones opened so.
  std::vector<std::int32_t> OpenAhead(std::int32_t id);
  // Tells every host that a sub-menu just opened has its entries now (see AnswerAboutToShowGroup).
  void AnnounceOpened(const std::vector<std::int32_t>& ids);
  void EmitProperties(const Changes& changes);
  void WatchWatcher();
  // Follows the watcher dropping items, so that a drop of ours is noticed.
  void WatchUnregistered();
  // Whether a watcher's name for an item (bus name, unique name, either with a path) is this one.
  bool NamesThisItem(const std::string& service) const;
  void OnDropped(std::string_view why);
  // Looks whether the watcher still lists the item, a moment after it registered.
  void VerifyRegistration();
  void RequestName();
  void OnNameReply(std::uint32_t result);
  void SetWatcherOwner(const std::string& owner);
  void Register();
  void ScheduleRegisterRetry();
  void ScheduleNameRetry();
  void Log(LogLevel level, std::string_view message) const;
  // Logs a call refused for asking too much; the error to answer it with.
  sdbus::Error Refuse(std::string_view method, const std::string& what) const;

  Options options_;
  Published& published_;
  Hooks hooks_;
  HostViews views_;

  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> bus_;
  std::unique_ptr<sdbus::IProxy> watcher_;
  std::unique_ptr<sdbus::IObject> item_;
  std::unique_ptr<sdbus::IObject> menu_;
  sdbus::Slot watcher_match_;
  sdbus::Slot unregistered_match_;
  std::string unique_name_;

  std::string requested_name_;
  std::string owned_name_;
  Backoff name_backoff_;
  std::optional<Clock::time_point> name_retry_at_;

  std::string watcher_owner_;
  bool watcher_known_ = false;
  bool registered_ = false;
  std::uint64_t register_generation_ = 0;
  Backoff register_backoff_;
  std::optional<Clock::time_point> register_retry_at_;
  // Hosts show an item without an icon blank (and some complain): registering waits for the icon
  // until this moment.
  Clock::time_point icon_deadline_;
  bool waiting_for_icon_ = false;
  // Watchers that drop the item after it registered: it registers again, a bounded number of times.
  Clock::time_point registered_at_{};
  std::optional<Clock::time_point> verify_at_;
  Backoff drop_backoff_;
  int drops_ = 0;
  bool register_by_path_ = false;
};

}  // namespace quorvel::systray::detail
