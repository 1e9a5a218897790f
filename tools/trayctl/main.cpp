// trayctl: a command-line tray host.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/systray/host/host.h"

namespace {

using quorvel::systray::host::HostBus;
using quorvel::systray::host::ItemClient;
using quorvel::systray::host::MenuSignal;
using quorvel::systray::host::Watcher;

constexpr const char* kUsage = R"(usage: trayctl [--address BUS] [--item NAME] COMMAND

Commands:
  dump            print the item's menu as an indented tree: title, [x] checked, (hidden),
                  (disabled), [icon]
  click PATH      click the entry at PATH, titles separated by "/" ("Resources/db1"), opening
                  the sub-menus on the way as a desktop does;
                  --group sends the click through EventGroup instead of Event
  watch           act as the StatusNotifierWatcher when none runs, and print registrations and
                  menu changes as they come, until interrupted
  items           list the registered items
  tooltip         print the item's tooltip: its title line, then its text

Options:
  --address BUS   bus address (default: the session bus)
  --item NAME     the item's bus name as registered (default: the first item)
  --help          this text
)";

// Every command-line error exits with status 2; the test expects this for an unknown command and
// for none at all.
int Usage(const char* problem) {
  std::fprintf(stderr, "trayctl: %s\n%s", problem, kUsage);
  return 2;
}

// A name given with --item is returned unchecked, so a wrong name fails later in the item's own
// calls, with status 1. Otherwise the first listed item is used. An empty result means a failure
// that has already been printed, and main exits 1 on it.
std::string ChooseItem(HostBus& bus, const std::string& wanted) {
  if (!wanted.empty()) return wanted;
  auto items = quorvel::systray::host::ListItems(bus);
  if (!items) {
    std::fprintf(stderr, "trayctl: %s\n", items.error().Message().c_str());
    return "";
  }
  if (items->empty()) {
    std::fprintf(stderr, "trayctl: no tray item on the bus\n");
    return "";
  }
  return items->front();
}

// Renders one signal as one line. LayoutUpdated gives its parent and revision, and any other
// signal is read as a property update. For example, entry 5 with a string and a boolean gives
// "properties updated: 5{label=\"db_1\", visible=false}".
std::string Describe(const MenuSignal& signal) {
  if (signal.name == "LayoutUpdated") {
    return "layout updated: parent " + std::to_string(signal.parent) + ", revision " + std::to_string(signal.revision);
  }
  std::string line = "properties updated:";
  for (const auto& [id, props] : signal.updated) {
    line += " " + std::to_string(id) + "{";
    bool first = true;
    for (const auto& [key, value] : props) {
      if (!first) line += ", ";
      first = false;
      line += key + "=";
      // Only the signatures s, b and ay are told apart. Every other signature is printed through
      // the value's number field.
      if (value.signature == "s")
        line += "\"" + value.text + "\"";
      else if (value.signature == "b")
        line += value.flag ? "true" : "false";
      else if (value.signature == "ay")
        line += std::to_string(value.bytes.size()) + " bytes";
      else
        line += std::to_string(value.number);
    }
    line += "}";
  }
  // Removed keys come after all the updated ones, e.g. " 7 removed icon-data".
  for (const auto& [id, keys] : signal.removed) {
    line += " " + std::to_string(id) + " removed";
    for (const auto& key : keys) line += " " + key;
  }
  return line;
}

// Starts its own watcher only when nobody owns the watcher name, and keeps it for as long as the
// loop runs; it is destroyed on return. Then, every 200 ms, the loop polls the item list until
// SIGINT or SIGTERM arrives, and returns 0.
int Watch(HostBus& bus, const std::string& onlyItem) {
  std::unique_ptr<Watcher> ownWatcher;
  if (Watcher::Owner(bus).empty()) {
    auto started = Watcher::Start(bus);
    if (!started) {
      std::fprintf(stderr, "trayctl: %s\n", started.error().Message().c_str());
      return 1;
    }
    ownWatcher = std::move(*started);
    ownWatcher->OnChange([](const std::string& line) {
      std::printf("watcher: %s\n", line.c_str());
      std::fflush(stdout);
    });
    std::printf("acting as org.kde.StatusNotifierWatcher\n");
    std::fflush(stdout);
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // The signals must be blocked before sigtimedwait. Unblocked, SIGINT would take its default
  // action and kill the process instead of ending the loop.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // Keyed by item bus name. Each client owns the mirror whose OnChange prints, so erasing an entry
  // stops its output.
  std::map<std::string, std::unique_ptr<ItemClient>> clients;
  const timespec tick{0, 200'000'000};
  // sigtimedwait returns -1 on the 200 ms timeout or on an interruption. The loop only ends once
  // one of the two signals is taken.
  while (sigtimedwait(&stop, nullptr, &tick) < 0) {
    auto items = quorvel::systray::host::ListItems(bus);
    // A failed listing skips the whole pass, removal sweep included, so a passing bus error does
    // not report every item as gone.
    if (!items) continue;
    for (const auto& item : *items) {
      // Items already followed, or other than the one named by --item, are skipped. A failed
      // StartMirror keeps the item out of clients, so the next pass tries again.
      if ((!onlyItem.empty() && item != onlyItem) || clients.contains(item)) continue;
      auto client = std::make_unique<ItemClient>(bus, item);
      if (!client->StartMirror()) continue;
      client->OnChange([item](const MenuSignal& signal) {
        std::printf("%s: %s\n", item.c_str(), Describe(signal).c_str());
        std::fflush(stdout);
      });
      // The whole menu is printed once, when an item is first mirrored; after that only changes
      // are printed.
      std::printf("%s: menu\n%s", item.c_str(), client->Mirror().Dump().c_str());
      std::fflush(stdout);
      clients[item] = std::move(client);
    }
    // Items missing from this pass's list are reported gone and their client dropped. If such an
    // item comes back, it is mirrored anew and dumped again.
    for (auto it = clients.begin(); it != clients.end();) {
      const bool present = std::find(items->begin(), items->end(), it->first) != items->end();
      if (present) {
        ++it;
        continue;
      }
      std::printf("%s: gone\n", it->first.c_str());
      std::fflush(stdout);
      it = clients.erase(it);
    }
  }
  return 0;
}

}  // namespace

// Options and words may come in any order. "--address" or "--item" as the last argument has no
// value, so it falls through to the "--" branch and is reported as an unknown option.
int main(int argc, char** argv) {
  std::string address;
  std::string item;
  bool group = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--address" && i + 1 < argc) {
      address = argv[++i];
    } else if (arg == "--item" && i + 1 < argc) {
      item = argv[++i];
    } else if (arg == "--group") {
      group = true;
    } else if (arg.starts_with("--")) {
      return Usage(("unknown option " + std::string(arg)).c_str());
    } else {
      // The first plain word is the command and the rest are its arguments. Extra words after
      // dump, items, tooltip or watch are ignored.
      args.emplace_back(arg);
    }
  }
  if (args.empty()) return Usage("no command");
  // What goes wrong on the host side (a lost bus, a mirror that could not follow) is told as it happens.
  auto bus = HostBus::Connect(address, [](std::string_view line) {
    std::fprintf(stderr, "trayctl: %.*s\n", static_cast<int>(line.size()), line.data());
  });
  if (!bus) {
    std::fprintf(stderr, "trayctl: %s\n", bus.error().Message().c_str());
    return 1;
  }
  const std::string& command = args[0];
  // watch and items need no chosen item. watch uses --item only as a filter, and an empty --item
  // follows every item.
  if (command == "watch") return Watch(**bus, item);
  if (command == "items") {
    auto items = quorvel::systray::host::ListItems(**bus);
    if (!items) {
      std::fprintf(stderr, "trayctl: %s\n", items.error().Message().c_str());
      return 1;
    }
    for (const auto& name : *items) std::printf("%s\n", name.c_str());
    return 0;
  }
  // Unknown commands are rejected before an item is chosen, so they exit 2 without touching the
  // bus's items.
  if (command != "dump" && command != "click" && command != "tooltip") {
    return Usage(("unknown command " + command).c_str());
  }
  // Exactly one path: "click" alone or "click a b" both exit 2.
  if (command == "click" && args.size() != 2) return Usage("click needs one path");
  const std::string chosen = ChooseItem(**bus, item);
  if (chosen.empty()) return 1;
  ItemClient client(**bus, chosen);
  if (command == "tooltip") {
    auto tip = client.ToolTip();
    if (!tip) {
      std::fprintf(stderr, "trayctl: %s\n", tip.error().Message().c_str());
      return 1;
    }
    std::printf("%s\n%s\n", tip->first.c_str(), tip->second.c_str());
    return 0;
  }
  // A click opens the sub-menus on its way as a desktop does (some are sent only once opened).
  auto menu = command == "click" ? client.OpenPath(args[1]) : client.GetLayout(0, -1);
  if (!menu) {
    std::fprintf(stderr, "trayctl: %s\n", menu.error().Message().c_str());
    return 1;
  }
  if (command == "dump") {
    std::fputs(menu->Dump().c_str(), stdout);
    return 0;
  }
  // For click, the path is looked up in the layout OpenPath returned, with the sub-menus on the
  // way already opened.
  const auto* entry = menu->FindPath(args[1]);
  if (entry == nullptr) {
    std::fprintf(stderr, "trayctl: no entry %s\n", args[1].c_str());
    return 1;
  }
  // EventGroup can fail in two ways. With an error, its message is printed. With a non-empty
  // result, only "click failed" is printed. Either exits 1.
  if (group) {
    auto errors = client.EventGroup({entry->id});
    if (!errors || !errors->empty()) {
      std::fprintf(stderr, "trayctl: click failed%s\n", errors ? "" : (": " + errors.error().Message()).c_str());
      return 1;
    }
  } else if (auto sent = client.Event(entry->id, "clicked"); !sent) {
    std::fprintf(stderr, "trayctl: %s\n", sent.error().Message().c_str());
    return 1;
  }
  return 0;
}
