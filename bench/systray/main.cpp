// Measures the tray platform end to end: systray-demo on a private bus, this program as the host.
// For each menu size: CPU and wall time of a rebuild, time until the host has the new layout,
// signals per rebuild, and the demo's resident memory (after the first build and after the last
// rebuild) and thread count. --hostile: what a hostile host's calls cost the demo instead (threads
// and handlers started by a flood of clicks, the size of a properties reply asking for one entry
// again and again). --layout-bytes: the size of a whole-layout reply, with the resources in one
// list, in sub-menus of 40, and in sub-menus of 40 sent on demand.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/systray/host/testing/desktop.h"

// The parent's environment, copied into each spawned demo with only the bus address replaced.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quorvel::systray::host::ItemClient;
using quorvel::systray::host::Menu;
using quorvel::systray_testing::Desktop;

// Converts a steady-clock span to fractional milliseconds.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The demo as a child process, its standard output read line by line.
class Demo {
 public:
  // The child's stdout is dup2'd onto the pipe's write end. dup2 clears close-on-exec on the new
  // descriptor, so stdout survives exec while both original ends close in the child.
  Demo(const std::string& program, const std::string& address, int resources, bool hold,
       const std::vector<std::string>& extra = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      // Any inherited DBUS_SESSION_BUS_ADDRESS is dropped and replaced by the private bus address,
      // so the demo registers on the bus this host watches.
      if (!std::string_view(*e).starts_with("DBUS_SESSION_BUS_ADDRESS=")) env.emplace_back(*e);
    }
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string count = std::to_string(resources);
    // The arguments are "--resources N", then "--no-hold" when not holding, then any extra
    // arguments.
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--resources"), count.data()};
    if (!hold) argv.push_back(const_cast<char*>("--no-hold"));
    for (const std::string& arg : extra) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Throws if the demo cannot be started; the caller's measurement then ends through the
    // exception.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      throw std::runtime_error("cannot start " + program);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so Read sees end of file once the child exits. Otherwise the
    // read would block and the destructor's join would never return.
    close(fds[1]);
    out_ = fds[0];
    reader_ = std::thread([this] { Read(); });
  }

  // Sends SIGTERM, reaps the child, then joins the reader. The reader only ends at end of file,
  // after the child is gone, so this order is required.
  ~Demo() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    reader_.join();
    close(out_);
  }

  pid_t Pid() const { return pid_; }

  // Counts collected lines starting with `prefix`, under the lock the reader takes.
  std::size_t CountLines(std::string_view prefix) {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }

  // Waits for the n-th line equal to `line`.
  bool WaitLine(const std::string& line, int n, std::chrono::milliseconds timeout) {
    // Counts every matching line since the start. Rebuild r therefore waits for the r-th
    // "REBUILT". Returns false on timeout.
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return std::count(lines_.begin(), lines_.end(), line) >= n; });
  }

 private:
  // Reads one byte at a time and stores a line at each newline, waking every waiter. A final piece
  // without a newline is never stored.
  void Read() {
    std::string current;
    char c = 0;
    while (read(out_, &c, 1) == 1) {
      if (c != '\n') {
        current += c;
        continue;
      }
      std::lock_guard lock(mu_);
      lines_.push_back(current);
      current.clear();
      changed_.notify_all();
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::thread reader_;
  // Guards lines_; changed_ is signalled once for each stored line.
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Reads the whole /proc file; gives an empty string if it cannot be opened, such as after the
// process has exited.
std::string ReadProc(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
  }
  return text;
}

double CpuMs(pid_t pid) {
  const std::string text = ReadProc(pid, "stat");
  // The command name in parentheses can itself hold spaces or ')', so parsing starts after the
  // last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // Fields after the command: state is field 3; utime and stime are fields 14 and 15.
  long long utime = 0, stime = 0;
  if (std::sscanf(text.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime, &stime) !=
      2) {
    return 0;
  }
  // utime and stime are in clock ticks. 150 + 50 ticks at 100 ticks per second gives 2000 ms.
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Searching for "\nKey:" matches the key only at the start of a line and only in full. The value
// runs from the first non-blank character to the line's end; "?" if the key is absent.
std::string StatusField(pid_t pid, const std::string& key) {
  const std::string text = ReadProc(pid, "status");
  const auto at = text.find("\n" + key + ":");
  if (at == std::string::npos) return "?";
  const auto begin = text.find_first_not_of(" \t", at + key.size() + 2);
  return text.substr(begin, text.find('\n', begin) - begin);
}

// The ids of the Resources item's children as a set; empty when the menu has no Resources entry.
std::set<std::int32_t> ResourceIds(const Menu& menu) {
  const auto* resources = menu.FindPath("Resources");
  return resources ? std::set<std::int32_t>(resources->children.begin(), resources->children.end())
                   : std::set<std::int32_t>();
}

// Used here as sums over all rebuilds, divided by the rebuild count when printed.
struct Figures {
  double cpuMs = 0, wallMs = 0, seenMs = 0, signals = 0;
};

// The demo's item, mirrored with its whole menu of n resources; nullptr when it does not come.
ItemClient* MirrorDemo(Desktop& desktop, const Demo& demo, int n) {
  // The "-pid-" marker singles out this demo's item on the bus. Waiting for n resource children
  // means the first build has fully arrived.
  const std::string marker = "-" + std::to_string(demo.Pid()) + "-";
  if (!desktop.WaitForItem(marker) ||
      !desktop.WaitMenu([&](const Menu& m) { return ResourceIds(m).size() == static_cast<std::size_t>(n); })) {
    std::fprintf(stderr, "host did not get the demo's menu\n");
    return nullptr;
  }
  return &desktop.Item();
}

int Measure(const std::string& program, Desktop& desktop, int n, bool hold, int rebuilds) {
  Demo demo(program, desktop.Address(), n, hold);
  ItemClient* mirrored = MirrorDemo(desktop, demo, n);
  if (mirrored == nullptr) return 1;
  ItemClient& client = *mirrored;
  std::this_thread::sleep_for(300ms);
  const std::string rssAtStart = StatusField(demo.Pid(), "VmRSS");
  Figures total;
  // Each rebuild r: record the old ids and counters, signal SIGUSR1, wait for the r-th "REBUILT",
  // then wait until the host's mirror holds the new menu.
  for (int r = 1; r <= rebuilds; ++r) {
    const auto oldIds = ResourceIds(client.Mirror());
    const std::size_t signalsBefore = client.Signals().size();
    const double cpuBefore = CpuMs(demo.Pid());
    const auto start = Clock::now();
    kill(demo.Pid(), SIGUSR1);
    // Returning here destroys `demo`, which terminates and reaps the child.
    if (!demo.WaitLine("REBUILT", r, 60s)) return 1;
    const auto rebuilt = Clock::now();
    const bool seen = client.WaitUntil(
        [&](const Menu& m) {
          const auto ids = ResourceIds(m);
          if (ids.size() != static_cast<std::size_t>(n)) return false;
          for (std::int32_t id : ids) {
            // Any old id still present means the mirror still shows the old menu or part of it.
            // The host has the rebuild only once all n ids are new.
            if (oldIds.contains(id)) return false;
          }
          return true;
        },
        60s);
    const auto seenAt = Clock::now();
    if (!seen) return 1;
    // Let the last signals and the demo's work settle before reading the counters.
    std::this_thread::sleep_for(400ms);
    // The CPU window includes the 400 ms settle, so work finishing after the host saw the layout
    // is counted.
    total.cpuMs += CpuMs(demo.Pid()) - cpuBefore;
    total.wallMs += Ms(rebuilt - start);
    total.seenMs += Ms(seenAt - start);
    total.signals += static_cast<double>(client.Signals().size() - signalsBefore);
  }
  const std::string rssAtEnd = StatusField(demo.Pid(), "VmRSS");
  // The tray hands freed memory back once its menu has been quiet for two seconds: what that costs
  // and what remains.
  const double cpuBeforeQuiet = CpuMs(demo.Pid());
  std::this_thread::sleep_for(3s);
  const double quietCpuMs = CpuMs(demo.Pid()) - cpuBeforeQuiet;
  // Averages per rebuild, with three RSS readings: after the first build, after the last rebuild,
  // and after the quiet period. It also prints the quiet period's CPU and the thread count.
  std::printf("%6d  %-7s  %8d  %9.2f  %9.2f  %12.2f  %9.1f  %12s  %12s  %12s  %9.2f  %7s\n", n,
              hold ? "hold" : "no-hold", rebuilds, total.cpuMs / rebuilds, total.wallMs / rebuilds,
              total.seenMs / rebuilds, total.signals / rebuilds, rssAtStart.c_str(), rssAtEnd.c_str(),
              StatusField(demo.Pid(), "VmRSS").c_str(), quietCpuMs, StatusField(demo.Pid(), "Threads").c_str());
  std::fflush(stdout);
  return 0;
}

// The highest thread count of `pid` seen while it lives (sampled every millisecond).
class ThreadPeak {
 public:
  // peak_ is declared before sampler_, so it is initialized before the thread starts and outlives
  // the thread. The jthread requests a stop and joins when ThreadPeak is destroyed.
  explicit ThreadPeak(pid_t pid)
      : sampler_([this, pid](std::stop_token stop) {
          while (!stop.stop_requested()) {
            // Once the process is gone the field reads "?", atoi gives 0, and the peak is
            // unchanged.
            const int now = std::atoi(StatusField(pid, "Threads").c_str());
            // Only the sampler thread writes peak_, so this load-then-store loses no update.
            peak_ = std::max(peak_.load(), now);
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  int Peak() const { return peak_.load(); }

 private:
  std::atomic<int> peak_{0};
  std::jthread sampler_;
};

// What a flood of clicks costs: threads at their peak and handlers started, within `settle`.
void Flood(ItemClient& client, Demo& demo, const std::vector<std::int32_t>& ids, std::size_t perCall,
           const char* label) {
  // Lines starting with "CLICKED " are counted before and after, to give the handlers started by
  // this flood.
  const std::size_t clickedBefore = demo.CountLines("CLICKED ");
  const int threadsBefore = std::atoi(StatusField(demo.Pid(), "Threads").c_str());
  int refused = 0;
  {
    ThreadPeak peak(demo.Pid());
    // Ids go out in chunks of perCall per EventGroup call: 3000 ids in chunks of 250 make 12
    // calls, and perCall equal to the count makes one. A call that returns an error counts as
    // refused.
    for (std::size_t at = 0; at < ids.size(); at += perCall) {
      const std::vector<std::int32_t> some(
          ids.begin() + static_cast<std::ptrdiff_t>(at),
          ids.begin() + static_cast<std::ptrdiff_t>(std::min(at + perCall, ids.size())));
      refused += client.EventGroup(some).has_value() ? 0 : 1;
    }
    // The 2 s wait sits inside the sampler's scope, so threads started late by the flood are still
    // sampled before the peak is read.
    std::this_thread::sleep_for(2s);
    std::printf("  %-34s threads %d before, %d at peak; handlers started %zu; calls refused %d\n", label, threadsBefore,
                peak.Peak(), demo.CountLines("CLICKED ") - clickedBefore, refused);
  }
}

int MeasureHostile(const std::string& program, Desktop& desktop, int n) {
  Demo demo(program, desktop.Address(), n, true);
  ItemClient* mirrored = MirrorDemo(desktop, demo, n);
  if (mirrored == nullptr) return 1;
  const Menu menu = mirrored->Mirror();
  const std::set<std::int32_t> resourceIds = ResourceIds(menu);
  // Resource ids come from a set, so they are in ascending order and ids.front() is the smallest.
  const std::vector<std::int32_t> ids(resourceIds.begin(), resourceIds.end());
  std::printf("N = %d resource entries, each with an icon and a click handler of its own\n", n);
  Flood(*mirrored, demo, ids, ids.size(), "one EventGroup of every entry:");
  std::this_thread::sleep_for(1s);
  Flood(*mirrored, demo, ids, 250, "EventGroups of 250 entries:");
  // One entry with an icon, asked for again and again.
  const std::vector<std::int32_t> repeated(60000, ids.front());
  auto reply = mirrored->GetGroupProperties(repeated);
  if (!reply) {
    std::printf("  GetGroupProperties, 1 id x 60000:  refused: %s\n", reply.error().Message().c_str());
  } else {
    std::size_t bytes = 0;
    for (const auto& [id, props] : *reply) {
      // A rough size: key, text and byte lengths plus 8 per property, not the exact wire encoding.
      for (const auto& [key, value] : props) bytes += key.size() + value.text.size() + value.bytes.size() + 8;
    }
    std::printf("  GetGroupProperties, 1 id x 60000:  %zu entries, about %zu bytes of properties\n", reply->size(),
                bytes);
  }
  // A depth-0 GetLayout serves only to check that the demo still answers after the flood.
  std::printf("  demo still on the bus: %s\n", mirrored->GetLayout(0, 0) ? "yes" : "no");
  return 0;
}

// The bytes a GetLayout reply of `menu` takes on the wire (body only; the order of properties
// within an entry may move a few padding bytes).
class WireSize {
 public:
  explicit WireSize(const Menu& menu) : menu_(menu) {}
  // The reply starts with the 4-byte revision, then the root node with id 0.
  std::size_t Reply() {
    at_ = 4;  // the revision
    Node(0);
    return at_;
  }

 private:
  // Rounds up to a multiple of `to`: at 13 with 8 gives 16.
  void Align(std::size_t to) { at_ = (at_ + to - 1) / to * to; }
  // A D-Bus string is a 4-byte length, the bytes and a NUL. At offset 6, "label" aligns to 8 and
  // ends at 8+4+5+1 = 18.
  void String(std::size_t length) {
    Align(4);
    at_ += 4 + length + 1;
  }
  // A signature is a 1-byte length, its characters and a NUL, with no alignment.
  void Signature(std::size_t length) { at_ += 1 + length + 1; }
  // A variant is its signature, then the value. Strings and object paths count as strings, "ay"
  // counts as a 4-byte length plus the bytes, and anything else as 4 bytes at 4-byte alignment.
  void Value(const quorvel::systray::host::Prop& prop) {
    Signature(prop.signature.size());
    if (prop.signature == "s" || prop.signature == "o") {
      String(prop.text.size());
    } else if (prop.signature == "ay") {
      Align(4);
      at_ += 4 + prop.bytes.size();
    } else {
      Align(4);
      at_ += 4;
    }
  }
  // Sizes one (ia{sv}av) struct: 8-byte struct alignment, the int32 id, and the property array's
  // length. Each property is an 8-aligned dict entry of key and variant. Then come the children
  // array's length and each child as a variant wrapping the same struct. An id missing from the
  // mirror adds nothing.
  void Node(std::int32_t id) {
    const auto* entry = menu_.Find(id);
    if (entry == nullptr) return;
    Align(8);
    at_ += 4;
    Align(4);
    at_ += 4;
    Align(8);
    for (const auto& [key, value] : entry->props) {
      Align(8);
      String(key.size());
      Value(value);
    }
    Align(4);
    at_ += 4;
    for (std::int32_t child : entry->children) {
      // Each child variant carries the 10-character signature, 12 bytes with its length and NUL.
      Signature(std::string_view("(ia{sv}av)").size());
      Node(child);
    }
  }

  // A reference: the menu must outlive the WireSize; in this file both are used within one
  // expression.
  const Menu& menu_;
  std::size_t at_ = 0;
};

// Each mode spawns a fresh demo. Only the item is awaited, not n resources, because in the
// on-demand mode the sub-menus' entries are not sent until opened.
int MeasureLayoutBytes(const std::string& program, Desktop& desktop, int n) {
  struct Mode {
    const char* name;
    std::vector<std::string> args;
  };
  const Mode modes[] = {{"one list", {}},
                        {"sub-menus of 40", {"--groups", "40"}},
                        {"sub-menus of 40, on demand", {"--groups", "40", "--on-demand"}}};
  for (const Mode& mode : modes) {
    Demo demo(program, desktop.Address(), n, true, mode.args);
    const std::string marker = "-" + std::to_string(demo.Pid()) + "-";
    if (!desktop.WaitForItem(marker)) {
      std::fprintf(stderr, "host did not get the demo's menu\n");
      return 1;
    }
    ItemClient& client = desktop.Item();
    auto all = client.GetLayout(0, -1);
    // Depth -1 asks for the whole tree; the second call asks only for "type" and
    // "children-display".
    auto structure = client.GetLayout(0, -1, {"type", "children-display"});
    if (!all || !structure) {
      // Prints whichever reply failed: if `all` succeeded, the error is structure's.
      std::fprintf(stderr, "layout refused: %s\n", (all ? structure : all).error().Message().c_str());
      return 1;
    }
    std::printf("%6d  %-28s  %8zu  %12zu  %20zu\n", n, mode.name, all->entries.size(), WireSize(*all).Reply(),
                WireSize(*structure).Reply());
    std::fflush(stdout);
  }
  return 0;
}

// Pieces that are not positive numbers are dropped. "3000,,x,10000" gives {3000, 10000} and ""
// gives {}. The `at <= size` test lets the final piece after the last comma be read.
std::vector<int> ParseSizes(std::string_view text) {
  std::vector<int> sizes;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const int n = std::atoi(std::string(text.substr(at, comma - at)).c_str());
    if (n > 0) sizes.push_back(n);
    at = comma + 1;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  // The default demo path is a macro supplied at build time; --demo overrides it.
  std::string program = SYSTRAY_DEMO_PATH;
  int rebuilds = 50;
  std::vector<int> sizes = {3000, 10000};
  bool noHold = false;
  bool hostile = false;
  bool layoutBytes = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      std::printf(
          "usage: systray-bench [--demo PATH] [--rebuilds K] [--sizes N,N,...] [--no-hold] [--hostile]\n"
          "                     [--layout-bytes] [--smoke]\n"
          "Runs systray-demo on a private bus with each menu size (default 3000 and 10000 resources)\n"
          "and rebuilds its menu K times (default 50). Reports per rebuild: the demo's CPU time, the\n"
          "time until it printed REBUILT, the time until this host had the new layout, the menu\n"
          "signals received; then the demo's resident memory after the first build, after the last\n"
          "rebuild and once its menu was quiet for 3 s (with the CPU time of those 3 s), and its\n"
          "threads. --no-hold also measures rebuilds published as they happen.\n"
          "--hostile: instead, per size, the demo's threads and started handlers under a flood of\n"
          "clicks (one EventGroup of every entry; EventGroups of 250) and the properties reply to\n"
          "one entry's id asked for 60000 times.\n"
          "--layout-bytes: instead, per size, the bytes of a whole-layout reply (all properties, and\n"
          "only the ones a host asks to build the menu's shape) with the resources in one list, in\n"
          "sub-menus of 40, and in sub-menus of 40 whose entries are sent once a host opens them.\n"
          "--smoke: one small menu, three rebuilds.\n");
      return 0;
    }
    if (arg == "--demo" && i + 1 < argc) {
      program = argv[++i];
    } else if (arg == "--rebuilds" && i + 1 < argc) {
      rebuilds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--sizes" && i + 1 < argc) {
      sizes = ParseSizes(argv[++i]);
    } else if (arg == "--no-hold") {
      noHold = true;
    } else if (arg == "--hostile") {
      hostile = true;
    } else if (arg == "--layout-bytes") {
      layoutBytes = true;
    } else if (arg == "--smoke") {
      sizes = {200};
      rebuilds = 2;
    } else {
      std::fprintf(stderr, "systray-bench: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  // All sizes may have been dropped by ParseSizes, such as "--sizes 0".
  if (sizes.empty()) {
    std::fprintf(stderr, "systray-bench: no menu size\n");
    return 2;
  }
  auto desktop = Desktop::Start({.patience = 60s});
  if (!desktop) {
    std::fprintf(stderr, "%s\n", desktop.error().Message().c_str());
    return 1;
  }
  // The modes are exclusive: --layout-bytes wins over --hostile, and both skip the rebuild table.
  if (layoutBytes) {
    std::printf("%6s  %-28s  %8s  %12s  %20s\n", "N", "menu", "entries", "reply bytes", "type+children bytes");
    for (int n : sizes) {
      if (MeasureLayoutBytes(program, **desktop, n) != 0) return 1;
    }
    return 0;
  }
  if (hostile) {
    for (int n : sizes) {
      if (MeasureHostile(program, **desktop, n) != 0) return 1;
    }
    return 0;
  }
  std::printf("%6s  %-7s  %8s  %9s  %9s  %12s  %9s  %12s  %12s  %12s  %9s  %7s\n", "N", "mode", "rebuilds", "cpu ms",
              "wall ms", "host sees ms", "signals", "rss at start", "rss at end", "rss quiet", "quiet ms", "threads");
  for (int n : sizes) {
    // Held rebuilds are always measured; unheld ones only with --no-hold.
    for (bool hold : {true, false}) {
      if (!hold && !noHold) continue;
      if (Measure(program, **desktop, n, hold, rebuilds) != 0) {
        std::fprintf(stderr, "measurement failed for N = %d\n", n);
        return 1;
      }
    }
  }
  return 0;
}
