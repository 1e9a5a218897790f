#pragma once

// A desktop tray icon with a menu, published on the session D-Bus as a StatusNotifierItem with a
// DBusMenu. One I/O thread (the caller of Run) owns everything D-Bus; every other operation is safe
// from any thread, returns at once and never waits on the bus: it changes the wanted menu and wakes
// the loop, which publishes bursts of changes together.
//
// Clicks: see clicks.h. A click from the desktop is answered at once; the entry's handler runs on its
// lane, never on the loop thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.h"
#include "lib/systray/clicks.h"

namespace quorvel::systray {

namespace detail {
class Model;
class Node;
class Loop;
}  // namespace detail

enum class LogLevel { kInfo, kError };
// Where the tray writes its own diagnostics (registration, bus failures). Called from the loop thread.
using LogSink = std::function<void(LogLevel level, std::string_view message)>;

struct Options {
  // The item's stable application id (StatusNotifierItem "Id"); hosts drop items with an empty one.
  std::string id = "tray";
  // The item's title, shown by hosts in tooltips and settings.
  std::string title;
  // Bus to connect to; empty means the user's session bus.
  std::string busAddress;
  // Empty: lines go to the plain log on standard error.
  LogSink log;
  // Publishing waits this long after the last change to gather a burst into one update...
  std::chrono::milliseconds flushDelay{8};
  // ... but never longer than this after the first unpublished change.
  std::chrono::milliseconds maxFlushDelay{40};
  // An update hold (HoldUpdates) that is never released does not freeze the menu beyond this.
  std::chrono::milliseconds maxHold{3000};
  // Longest wait between two registration or connection attempts.
  std::chrono::milliseconds maxRetryDelay{30000};
  // The largest menu reply (layout, properties) or property signal built for hosts: far above a
  // whole menu of thousands of entries with icons, far below what the bus takes before it drops the
  // sender (no array may pass 64 MiB, no message 128 MiB, whatever the bus's own limit). A call
  // asking for more is refused with LimitsExceeded; a signal that would pass it goes out split.
  std::size_t maxReplyBytes = 16 * 1024 * 1024;
  // Called on the loop thread with true once a StatusNotifierWatcher is found on the bus or
  // appears, and with false once the bus is found without one or it goes away (also when the bus
  // connection is lost); once per change. Lets a program show itself another way where no watcher
  // runs. Must not block.
  std::function<void(bool present)> watcherChanged;
};

// One entry of the menu. Handles are shared; an entry stays in the menu until Remove(), whether or
// not a handle is kept. Every operation is safe from any thread; a change shows at the next publish.
class MenuItem : public std::enable_shared_from_this<MenuItem> {
 public:
  ~MenuItem();
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

  // Appends a sub-entry; this entry then opens a sub-menu (for good: it stays a sub-menu parent even
  // when its sub-entries are removed). On a removed entry the new entry is born removed.
  std::shared_ptr<MenuItem> AddSubMenuItem(std::string_view title, std::string_view tooltip = {});
  std::shared_ptr<MenuItem> AddSubMenuItemCheckbox(std::string_view title, std::string_view tooltip, bool checked);
  // Appends a separator to this entry's sub-menu; the handle only serves to remove it.
  std::shared_ptr<MenuItem> AddSeparator();

  // Takes the entry and its sub-entries out of the menu for good, detaches their click handlers and
  // releases program-sent clicks waiting on them. A handler already running finishes. Idempotent.
  void Remove();
  // Moves the entry behind the last entry of its sub-menu, keeping its id, sub-entries and clicks
  // (entries are only appended: this is how one comes to stand between others).
  void MoveToEnd();

  // Titles are shown as given: "_" is not a mnemonic; invalid UTF-8 is repaired.
  void SetTitle(std::string_view title);
  void SetTooltip(std::string_view tooltip);
  // A PNG image shown beside the title; empty removes it. Hosts expect 16 px: a larger image is
  // sent scaled down to that (once per distinct image).
  void SetIcon(std::span<const std::uint8_t> png);
  void SetIcon(std::shared_ptr<const std::vector<std::uint8_t>> png);
  void Show();
  void Hide();
  void Enable();
  void Disable();
  // A user's click never changes the checked flag; only these do.
  void Check();
  void Uncheck();
  // The entry's sub-entries reach hosts only once one opens this entry (AboutToShow, or the
  // "opened" event) or the sub-menu holding it, when the entries of the on-demand sub-menus there
  // are few together, and from then on for as long as the entry lives; until then hosts get a
  // disabled stand-in entry, since some never open an empty sub-menu. For the sub-menus of a large
  // menu, so that a host that builds the whole layout at once builds only what is shown.
  void SetChildrenOnDemand();

  bool Checked() const;
  bool Disabled() const;
  bool Hidden() const;
  bool Removed() const;
  std::string Title() const;
  // The entry's current menu id (changes when the entry becomes a sub-menu parent); 0 once removed.
  std::int32_t Id() const;

  // A click sent by the program: waits until a handler is attached and its lane is free, starts the
  // handler and returns true once the click was taken (not when the handler ends). Returns false,
  // dropping the click, when the entry is removed or `stop` is requested first. Never call it from a
  // handler of the same lane: that lane is busy until the handler returns.
  bool Click(std::stop_token stop = {});

 private:
  friend class Tray;
  friend class Lane;
  struct Key {};
  void SetIconData(std::shared_ptr<const std::vector<std::uint8_t>> png);

 public:
  MenuItem(Key, std::shared_ptr<detail::Model> model, std::shared_ptr<detail::Node> node);

 private:
  std::shared_ptr<detail::Model> model_;
  std::shared_ptr<detail::Node> node_;
};

// Holds publishing back while alive, so that a rebuild made of many operations reaches the desktop
// as one update. Publishing resumes when the last hold ends (or after Options::maxHold regardless).
class UpdateHold {
 public:
  UpdateHold() = default;
  UpdateHold(UpdateHold&& other) noexcept;
  UpdateHold& operator=(UpdateHold&& other) noexcept;
  ~UpdateHold();
  void Release();

 private:
  friend class Tray;
  explicit UpdateHold(std::shared_ptr<detail::Model> model);
  std::shared_ptr<detail::Model> model_;
};

class Tray {
 public:
  explicit Tray(Options options = {});
  // Quits, ends the loop if it still runs, and waits for onReady to return.
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Runs the tray on the calling thread: starts onReady on a thread of its own, connects to the bus,
  // exports the item and menu, owns its bus name and registers with the desktop's watcher (again on
  // every new watcher), and serves until Quit(). Then releases the bus name, calls onExit once on
  // this thread, closes the connection and returns. A bus that cannot be reached is retried; the
  // tray keeps working offline meanwhile. Run is called at most once.
  void Run(std::function<void()> onReady, std::function<void()> onExit);
  // Requests the end of Run; a second request does nothing. Safe from any thread, also before Run.
  void Quit();

  // Replaces the tray icon with the given PNG image (sent to hosts as pixmaps of several sizes).
  // The item registers with the desktop once it has an icon (or after a short wait without one), so
  // that hosts never show it blank.
  Status SetIcon(std::span<const std::uint8_t> png);
  // What the icon shows, in words (for screen readers and hosts that describe icons); a change goes
  // out with the icon's.
  void SetIconDescription(std::string_view description);
  void SetTitle(std::string_view title);
  // The tooltip hosts show on hover: a title line (the item's title unless given) and a text. A
  // change goes out with the next publish, as one NewToolTip; setting the same again sends nothing.
  void SetTooltip(std::string_view tooltip);
  void SetTooltip(std::string_view title, std::string_view text);

  // Top-level entries, appended in order; shown, enabled and unchecked unless told otherwise.
  std::shared_ptr<MenuItem> AddMenuItem(std::string_view title, std::string_view tooltip = {});
  std::shared_ptr<MenuItem> AddMenuItemCheckbox(std::string_view title, std::string_view tooltip, bool checked);
  std::shared_ptr<MenuItem> AddSeparator();

  // See UpdateHold.
  [[nodiscard]] UpdateHold HoldUpdates();

  // The bus name the item owns, empty while it owns none (for tools and tests).
  std::string BusName() const;
  // True while the current watcher has accepted the item.
  bool Registered() const;

 private:
  Options options_;
  std::shared_ptr<detail::Model> model_;
  std::unique_ptr<detail::Loop> loop_;
};

}  // namespace quorvel::systray
