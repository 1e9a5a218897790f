// Fuzzes what hosts may send the tray: menu calls (GetLayout, GetGroupProperties, GetProperty,
// Event, EventGroup, AboutToShow, AboutToShowGroup) and property reads with arbitrary ids, names,
// event data and argument types, interleaved with the program changing the menu and click handlers
// that remove their own entries. One tray runs on a private bus for the whole run; after each input
// it must still answer.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "lib/systray/host/private_bus.h"
#include "lib/systray/tray.h"

namespace {

using quorvel::systray::ClickSubscription;
using quorvel::systray::Lane;
using quorvel::systray::MenuItem;
using quorvel::systray::Tray;

// Interface name used for every menu method call; the properties calls in case 8 also send it as
// the interface argument.
constexpr const char* kMenu = "com.canonical.dbusmenu";
// Upper bound for each call; a call that runs past it comes back as a NoReply or Timeout error,
// which Call treats as a hung tray.
constexpr std::chrono::seconds kTimeout{10};

// Reads the fuzzer bytes front to back. Once the bytes run out, every read yields zero instead of
// failing, so a short input still drives a full and repeatable sequence of choices.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Builds a big-endian 32-bit value from the next four bytes, padding missing bytes with zero:
  // bytes 0x01 0x02 and then the end give 0x01020000. The signed cast lets negative ids such as -1
  // reach the tray.
  std::int32_t Int() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
    return static_cast<std::int32_t>(v);
  }
  // The first byte sets a length of 0 to 23, and the loop stops early at the end of input, so the
  // string can be shorter. Bytes are copied raw, so the text may be invalid UTF-8.
  std::string Text() {
    const std::size_t length = Byte() % 24;
    std::string out;
    for (std::size_t i = 0; i < length && !Empty(); ++i) out += static_cast<char>(Byte());
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// State kept for the whole run, created once in LLVMFuzzerInitialize and reached through world.
// Track grows items and clicks, and only Prune clears them, both together.
struct World {
  // Members are destroyed in reverse order, so runner's jthread join happens while tray and bus
  // still exist; Quit is sent before that join.
  ~World() {
    if (tray) tray->Quit();  // the runner is joined below
  }
  std::unique_ptr<quorvel::systray::host::PrivateBus> bus;
  std::unique_ptr<Tray> tray;
  std::jthread runner;
  std::unique_ptr<sdbus::IConnection> host;
  std::unique_ptr<sdbus::IProxy> menu;
  std::unique_ptr<sdbus::IProxy> item;
  std::vector<std::shared_ptr<MenuItem>> items;
  // Hands out the ClickSubscription objects that are kept in clicks.
  Lane lane;
  std::vector<ClickSubscription> clicks;
};

// Points at the function-local static World from LLVMFuzzerInitialize; every helper dereferences
// it unchecked, so none may run before initialization.
World* world = nullptr;

std::vector<std::uint8_t> TinyPng() {
  // 1x1 opaque pixel.
  return {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
          0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
          0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF,
          0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
}

// Records the entry so that Id and case 9 can pick it. The handler holds only a weak_ptr, so it
// never keeps the entry alive, and it removes the entry when the title length is a multiple of 3:
// "Enabled" (7) stays, while "db0" (3), "Resources" (9) and "" (0) remove themselves.
void Track(const std::shared_ptr<MenuItem>& item) {
  world->items.push_back(item);
  // Some handlers take their own entry out while the host may still click it.
  std::weak_ptr<MenuItem> weak = item;
  world->clicks.push_back(world->lane.Attach(*item, [weak] {
    if (auto self = weak.lock(); self && self->Title().size() % 3 == 0) self->Remove();
  }));
}

// Creates the starting menu: a checkbox, an entry, a separator, and a "Resources" submenu with
// five icon entries plus a nested "More" holding a checkbox. This puts nine entries in items; the
// separator and "More" are not tracked.
void Build() {
  Tray& tray = *world->tray;
  Track(tray.AddMenuItemCheckbox("Enabled", "tip", true));
  Track(tray.AddMenuItem("Open_Window"));
  tray.AddSeparator();
  auto resources = tray.AddMenuItem("Resources");
  Track(resources);
  for (int i = 0; i < 5; ++i) {
    auto entry = resources->AddSubMenuItem("db" + std::to_string(i));
    entry->SetIcon(TinyPng());
    Track(entry);
  }
  Track(resources->AddSubMenuItem("More")->AddSubMenuItemCheckbox("deep", "", false));
}

// One byte picks the kind of id. If how%4 != 0 and items exist, it picks a real item id (how=5
// picks items[next%size]). If how%8 == 4, it gives a small id 0..7 (how=12). Otherwise, including
// when items is empty, it returns a full Int that may be negative or unknown.
std::int32_t Id(Input& in) {
  const std::uint8_t how = in.Byte();
  if (how % 4 != 0 && !world->items.empty()) return world->items[in.Byte() % world->items.size()]->Id();
  if (how % 8 == 4) return static_cast<std::int32_t>(in.Byte() % 8);
  return in.Int();
}

// Returns zero to three names; each is either one of the ten known names, including the empty one,
// or arbitrary text.
std::vector<std::string> Names(Input& in) {
  static const char* known[] = {"type",        "label",        "enabled",          "visible",         "icon-data",
                                "toggle-type", "toggle-state", "children-display", "accessible-desc", ""};
  std::vector<std::string> names;
  const int count = in.Byte() % 4;
  for (int i = 0; i < count; ++i) names.push_back(in.Byte() % 2 ? known[in.Byte() % 10] : in.Text());
  return names;
}

// Shape 6 wraps another variant; depth caps nesting at three levels, after which a plain uint32
// zero is returned.
sdbus::Variant Data(Input& in, int depth = 0) {
  switch (in.Byte() % 7) {
    case 0: return sdbus::Variant(in.Int());
    case 1: return sdbus::Variant(in.Text());
    case 2: return sdbus::Variant(in.Byte() % 2 == 0);
    case 3: return sdbus::Variant(std::vector<std::uint8_t>(in.Byte() % 16, in.Byte()));
    case 4: return sdbus::Variant(Names(in));
    case 5: return sdbus::Variant(sdbus::Struct<std::int32_t, std::string>(in.Int(), in.Text()));
    default: return depth < 3 ? sdbus::Variant(Data(in, depth + 1)) : sdbus::Variant(std::uint32_t{0});
  }
}

// Three of four byte values pick a known event name; zero picks arbitrary text.
std::string Event(Input& in) {
  static const char* known[] = {"clicked", "hovered", "opened", "closed"};
  return in.Byte() % 4 ? known[in.Byte() % 4] : in.Text();
}

// Any error the tray sends back, such as an unknown id or bad arguments, counts as an answer and
// is swallowed. Only NoReply or Timeout aborts.
void Call(sdbus::IProxy& proxy, sdbus::MethodCall& call) {
  try {
    proxy.callMethod(call, kTimeout);
  } catch (const sdbus::Error& e) {
    // Errors are answers. A call that is not answered in time means the loop hung.
    if (e.getName() == "org.freedesktop.DBus.Error.NoReply" || e.getName() == "org.freedesktop.DBus.Error.Timeout") {
      std::fprintf(stderr, "tray did not answer: %s\n", e.getMessage().c_str());
      std::abort();
    }
  }
}

// One byte picks one of twelve actions: well-formed menu calls (0-6), a malformed call (7), a
// properties read (8), a menu change by the program (9), a tooltip change (10) or a plain click
// (11).
void OneCall(Input& in) {
  sdbus::IProxy& menu = *world->menu;
  const std::uint8_t op = in.Byte() % 12;
  try {
    switch (op) {
      case 0: {
        auto call = menu.createMethodCall(kMenu, "GetLayout");
        // The signed byte gives depths from -128 to 127, so -1 and other negative depths are
        // exercised as well as 0.
        call << Id(in) << static_cast<std::int32_t>(static_cast<std::int8_t>(in.Byte())) << Names(in);
        Call(menu, call);
        break;
      }
      case 1: {
        std::vector<std::int32_t> ids(in.Byte() % 6);
        for (auto& id : ids) id = Id(in);
        auto call = menu.createMethodCall(kMenu, "GetGroupProperties");
        call << ids << Names(in);
        Call(menu, call);
        break;
      }
      case 2: {
        auto call = menu.createMethodCall(kMenu, "GetProperty");
        const auto names = Names(in);
        // With no names, fresh text is used as the property name; otherwise only the first name is
        // sent.
        call << Id(in) << (names.empty() ? in.Text() : names[0]);
        Call(menu, call);
        break;
      }
      case 3: {
        auto call = menu.createMethodCall(kMenu, "Event");
        call << Id(in) << Event(in) << Data(in) << static_cast<std::uint32_t>(in.Int());
        Call(menu, call);
        break;
      }
      case 4: {
        std::vector<sdbus::Struct<std::int32_t, std::string, sdbus::Variant, std::uint32_t>> events;
        const int count = in.Byte() % 5;
        // Grouped events always carry a zero timestamp, unlike case 3.
        for (int i = 0; i < count; ++i) events.emplace_back(Id(in), Event(in), Data(in), 0u);
        auto call = menu.createMethodCall(kMenu, "EventGroup");
        call << events;
        Call(menu, call);
        break;
      }
      case 5: {
        auto call = menu.createMethodCall(kMenu, "AboutToShow");
        call << Id(in);
        Call(menu, call);
        break;
      }
      case 6: {
        std::vector<std::int32_t> ids(in.Byte() % 6);
        for (auto& id : ids) id = Id(in);
        auto call = menu.createMethodCall(kMenu, "AboutToShowGroup");
        call << ids;
        Call(menu, call);
        break;
      }
      case 7: {
        // A known method with arguments of the wrong types or too few.
        static const char* methods[] = {"GetLayout",  "GetGroupProperties", "GetProperty",     "Event",
                                        "EventGroup", "AboutToShow",        "AboutToShowGroup"};
        // Sends zero to three arguments of random types, so most calls carry wrong types or too
        // few arguments.
        auto call = menu.createMethodCall(kMenu, methods[in.Byte() % 7]);
        const int count = in.Byte() % 4;
        for (int i = 0; i < count; ++i) {
          switch (in.Byte() % 4) {
            case 0: call << in.Int(); break;
            case 1: call << in.Text(); break;
            case 2: call << Data(in); break;
            default: call << Names(in); break;
          }
        }
        Call(menu, call);
        break;
      }
      case 8: {
        // Get and GetAll are chosen apart from whether a name is appended, so Get may lack its
        // name and GetAll may carry an extra one.
        sdbus::IProxy& target = in.Byte() % 2 ? *world->item : menu;
        auto call = target.createMethodCall("org.freedesktop.DBus.Properties", in.Byte() % 2 ? "Get" : "GetAll");
        call << (in.Byte() % 2 ? std::string("org.kde.StatusNotifierItem") : std::string(kMenu));
        if (in.Byte() % 2) call << in.Text();
        Call(target, call);
        break;
      }
      case 9: {
        // The program changes the menu meanwhile.
        auto& items = world->items;
        if (items.empty()) break;
        auto& item = items[in.Byte() % items.size()];
        switch (in.Byte() % 6) {
          case 0: Track(item->AddSubMenuItem(in.Text())); break;
          // The removed entry stays in items, so later actions can still pick it and send its id.
          case 1: item->Remove(); break;
          case 2: item->SetTitle(in.Text()); break;
          case 3: in.Byte() % 2 ? item->Hide() : item->Show(); break;
          case 4: in.Byte() % 2 ? item->Check() : item->Disable(); break;
          default: Track(world->tray->AddSeparator()); break;
        }
        break;
      }
      // Both tooltip strings come from input and may be invalid UTF-8.
      case 10: world->tray->SetTooltip(in.Text(), in.Text()); break;
      // Sends a well-formed click so that the handlers attached by Track get a chance to run,
      // including the ones that remove their own entry.
      default: {
        auto call = menu.createMethodCall(kMenu, "Event");
        call << Id(in) << std::string("clicked") << sdbus::Variant(std::int32_t{0}) << std::uint32_t{0};
        Call(menu, call);
        break;
      }
    }
  } catch (const sdbus::Error&) {
    // Building a call from bad text (invalid UTF-8) fails on our side: not the tray's concern.
  }
}

// Runs after each input. Once 200 entries are tracked, it removes them all, drops the
// subscriptions and rebuilds the starting menu, so items and clicks stay bounded over a long run.
void Prune() {
  // Keep the menu from growing without bound across inputs.
  auto& items = world->items;
  if (items.size() < 200) return;
  for (auto& item : items) item->Remove();
  items.clear();
  world->clicks.clear();
  Build();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A function-local static, so World is destroyed at exit and its destructor stops the tray
  // before the runner is joined.
  static World instance;
  world = &instance;
  auto bus = quorvel::systray::host::PrivateBus::Start();
  if (!bus) {
    std::fprintf(stderr, "%s\n", bus.error().Message().c_str());
    std::abort();
  }
  world->bus = std::move(*bus);
  quorvel::systray::Options options;
  options.busAddress = world->bus->Address();
  options.id = "fuzz";
  options.log = [](quorvel::systray::LogLevel, std::string_view) {};
  world->tray = std::make_unique<Tray>(options);
  Build();
  // Build runs before the loop starts, so the first host call already sees the starting menu.
  world->runner = std::jthread([] { world->tray->Run({}, {}); });
  std::string name;
  // The name appears only once the loop is running on its own thread, so this polls up to 2000
  // times at 10 ms (about 20 s) before giving up.
  for (int i = 0; i < 2000 && name.empty(); ++i) {
    name = world->tray->BusName();
    if (name.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (name.empty()) std::abort();
  world->host = sdbus::createSessionBusConnectionWithAddress(world->bus->Address());
  world->menu = sdbus::createProxy(*world->host, name, "/MenuBar");
  world->item = sdbus::createProxy(*world->host, name, "/StatusNotifierItem");
  return 0;
}

// Each input drives at most 32 actions, stopping early when the bytes run out. The final GetLayout
// from the root (depth -1) bypasses Call's catch, so any error escapes and ends the run, not only
// a timeout.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  for (int calls = 0; calls < 32 && !in.Empty(); ++calls) OneCall(in);
  Prune();
  // Still answering, with the whole menu.
  auto call = world->menu->createMethodCall(kMenu, "GetLayout");
  call << std::int32_t{0} << std::int32_t{-1} << std::vector<std::string>{};
  world->menu->callMethod(call, kTimeout);
  return 0;
}
