#pragma once

// A host's view of one item: reads its properties, calls its menu, and mirrors the menu as hosts
// do (fetch everything, then follow LayoutUpdated and ItemsPropertiesUpdated). When the bus goes
// away its proxies go with it; calls then fail until the item is back, and StartMirror starts over.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "lib/errors/error.h"
#include "lib/systray/host/host_bus.h"
#include "lib/systray/host/mirror.h"

namespace quorvel::systray::host {

struct IconPixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;
};

struct AboutToShowAnswer {
  std::vector<std::int32_t> updatesNeeded;
  std::vector<std::int32_t> idErrors;
};

class ItemClient : private HostBus::Follower {
 public:
  // kMirror: the menu signals keep Mirror() current (refetching what LayoutUpdated names).
  // kSignalsOnly: signals are recorded and passed to OnChange, nothing is fetched for them (for a
  // host that keeps its own copy).
  enum class Following { kMirror, kSignalsOnly };

  // `service` as registered: a bus name, optionally followed by an object path.
  ItemClient(HostBus& bus, const std::string& service, Following following = Following::kMirror);
  ~ItemClient() override;
  ItemClient(const ItemClient&) = delete;
  ItemClient& operator=(const ItemClient&) = delete;

  // org.freedesktop.DBus.Properties.GetAll on the item, each value with its wire type.
  Result<Props> GetAll();
  Result<std::vector<IconPixmap>> IconPixmaps();
  Result<Menu> GetLayout(std::int32_t parent, std::int32_t depth, const std::vector<std::string>& names = {});
  Result<std::vector<std::pair<std::int32_t, Props>>> GetGroupProperties(const std::vector<std::int32_t>& ids,
                                                                         const std::vector<std::string>& names = {});
  Result<Prop> GetProperty(std::int32_t id, const std::string& name);
  // Event with a data variant of int32 0 (some hosts) or of an empty string (others).
  Status Event(std::int32_t id, const std::string& event, bool stringData = false);
  // One `event` ("clicked" unless said) per id.
  Result<std::vector<std::int32_t>> EventGroup(const std::vector<std::int32_t>& ids, bool stringData = false,
                                               const std::string& event = "clicked");
  Result<bool> AboutToShow(std::int32_t id);
  Result<AboutToShowAnswer> AboutToShowGroup(const std::vector<std::int32_t>& ids);
  // Opens the sub-menus along a path of titles ("Resources/db1") as a user does: asks AboutToShow
  // of each and refetches the ones the item says are stale (sub-menus sent on demand among them).
  // Returns the menu with them; the mirror, when mirroring, takes them in too.
  Result<Menu> OpenPath(const std::string& path);
  // The item's ToolTip property: its title and text.
  Result<std::pair<std::string, std::string>> ToolTip();

  // Mirroring: fetches the whole menu, then follows the signals (refetching the sub-menu a
  // LayoutUpdated names, applying property updates).
  Status StartMirror();
  Menu Mirror() const;
  std::vector<MenuSignal> Signals() const;
  int IconChanges() const;
  int ToolTipChanges() const;
  // What went wrong while following the signals (a refetch that failed, an unreadable signal).
  std::vector<std::string> MirrorErrors() const;
  // Waits until `ready(mirror)` holds; false after `timeout`.
  bool WaitUntil(const std::function<bool(const Menu&)>& ready, std::chrono::milliseconds timeout) const;
  void OnChange(std::function<void(const MenuSignal&)> callback);

  const std::string& Service() const { return service_; }

 private:
  // The proxies on the current connection, made on first use; under a lease.
  Result<sdbus::IProxy*> ItemProxy(sdbus::IConnection& connection);
  Result<sdbus::IProxy*> MenuProxy(sdbus::IConnection& connection);
  void ListenToMenu(sdbus::IProxy& item, sdbus::IProxy& menu);
  // Calls `method` on the item (menu false) or its menu, under a lease; the failure says `what`.
  Result<sdbus::MethodReply> Call(bool menu, const char* interface, const char* method,
                                  const std::function<void(sdbus::MethodCall&)>& arguments, std::string_view what);
  void OnLayoutUpdated(std::uint32_t revision, std::int32_t parent);
  void Follow(MenuSignal received);
  void FollowLoop(const std::stop_token& stop);
  std::optional<Menu> Refetch(std::int32_t parent, std::int32_t& at);
  void MirrorError(const std::string& line);
  void BusLost() override;
  void BusBack(sdbus::IConnection&) override {}

  HostBus& bus_;
  const std::string service_;
  const std::string name_;  // the bus name part of service_
  const Following follow_mode_;
  std::string item_path_ = "/StatusNotifierItem";

  std::mutex proxy_mu_;
  bool closing_ = false;  // no proxies are made once the client is going
  std::string owner_;     // the unique name behind the service, for the current proxies
  std::unique_ptr<sdbus::IProxy> item_;
  std::unique_ptr<sdbus::IProxy> menu_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  Menu mirror_;
  std::vector<MenuSignal> signals_;
  std::vector<std::string> mirror_errors_;
  int icon_changes_ = 0;
  int tool_tip_changes_ = 0;
  std::function<void(const MenuSignal&)> callback_;
  // Menu signals not yet applied to the mirror, in the order received. Applied on a thread of their
  // own: a refetch from the bus thread would wait for the proxy lock, which a caller holds while
  // it registers for signals, which waits for the bus thread.
  std::deque<MenuSignal> following_;
  std::condition_variable_any follow_wanted_;
  std::jthread follower_{[this](const std::stop_token& stop) { FollowLoop(stop); }};
};

}  // namespace quorvel::systray::host
