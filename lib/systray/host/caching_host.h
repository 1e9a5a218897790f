#pragma once

// A host that caches the menu as some desktops do: it fetches one level at a time (the top level
// at start, a sub-menu when it is first shown); on LayoutUpdated it refetches only the sub-menu
// named, and not even that when it has just fetched it for an AboutToShow; before showing a
// sub-menu it asks AboutToShow and refetches only when told to or when it has nothing for it;
// otherwise it keeps and shows its copy. Tests use it to show what such a desktop shows.
//
// Give it a bus connection of its own: the item tells hosts apart by their connection, and another
// host's fetches on the same connection would count as its own.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lib/errors/error.h"
#include "lib/systray/host/host_bus.h"
#include "lib/systray/host/item_client.h"
#include "lib/systray/host/mirror.h"

namespace quorvel::systray::host {

class CachingHost {
 public:
  CachingHost(HostBus& bus, const std::string& service);
  ~CachingHost();
  CachingHost(const CachingHost&) = delete;
  CachingHost& operator=(const CachingHost&) = delete;

  // Fetches the top level.
  Status Start();
  // Opens the sub-menus along a path of titles ("" for the top level) as a user does and returns
  // the titles of the shown entries of the last one.
  Result<std::vector<std::string>> Show(const std::string& path);
  // Waits until a LayoutUpdated naming `parent` has been handled (refetched or ignored).
  bool WaitLayoutUpdated(std::int32_t parent, std::chrono::milliseconds timeout);
  // How many GetLayout calls it made.
  int Fetches() const;

  ItemClient& Client() { return client_; }

 private:
  struct Cached {
    Props props;
    std::vector<std::int32_t> children;
    bool fetched = false;  // its entries were fetched at least once
  };
  // Fetches one level of sub-menu `id` into the cache.
  Status Refresh(std::int32_t id);
  // Asks AboutToShow and refreshes as the host would; then sends "opened".
  Status Open(std::int32_t id);
  void OnSignal(const MenuSignal& signal);
  void Erase(std::int32_t id);  // mu_ held

  ItemClient client_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::int32_t, Cached> cache_;
  std::set<std::int32_t> refreshed_by_about_to_show_;
  std::vector<std::int32_t> handled_layout_updates_;
  int fetches_ = 0;
};

}  // namespace quorvel::systray::host
