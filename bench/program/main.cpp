// Measures the tray program end to end: the real binary against quorvel-sim-service with 20, 500
// and 3,000 resources, quorvel-sim-gui and a private session bus with this program as the host.
//
// Per size: time from start until the host shows the full menu (all entries, then the signed-in
// form that the first refresh pass brings), time from a click on the VPN entry until the host
// shows the connected menu, CPU over an idle window at the product's 5 s refresh (per 30 s and per
// pass), CPU per pass over 100 passes at a short refresh interval (in a second run), resident
// and private memory (Private_Dirty, PSS) and threads after start and after those passes, the
// wake-ups per idle minute (voluntary context switches of all its threads: each is a sleep that
// ended), and the bytes of the connected menu's full layout (GetLayout of the root at depth -1) as
// sent on the bus.
//
//   program-bench [--sizes 20,500,3000] [--idle S] [--rounds N]   this build's program
//   program-bench --compare OLD NEW [...]    two programs, run alternately, medians side by side
//   program-bench --smoke                    20 resources, short windows; exits 0 when all steps ran
//   --breakdown                              also private memory after the passes by kind of mapping, per run

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/systray/host/testing/desktop.h"
#include "tools/sim-service/sim_process.h"
#include "tray/testing/child.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quorvel::program_testing::Child;
using quorvel::systray_testing::Desktop;
namespace host = quorvel::systray::host;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct ProcessFigures {
  double cpuSeconds = 0;
  long rssKb = 0;
  long privateKb = 0;  // Private_Dirty: what this process alone made dirty
  long pssKb = 0;      // its share of every page it maps
  int threads = 0;
  long wakeups = 0;  // voluntary context switches over the threads alive now
};

double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  // After the name: state is field 3, utime 14 and stime 15 (1-based over the whole line).
  if (fields.size() <= 12) return 0;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

// The kB figure of the line starting with `key` in a /proc file of `pid`, or 0.
long KbOf(pid_t pid, const char* file, std::string_view key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  }
  return 0;
}

long Wakeups(pid_t pid) {
  long total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("voluntary_ctxt_switches:")) total += std::stol(line.substr(24));
    }
  }
  return total;
}

ProcessFigures Read(pid_t pid) {
  ProcessFigures f;
  f.cpuSeconds = CpuSeconds(pid);
  f.rssKb = KbOf(pid, "status", "VmRSS:");
  f.threads = static_cast<int>(KbOf(pid, "status", "Threads:"));
  f.privateKb = KbOf(pid, "smaps_rollup", "Private_Dirty:");
  f.pssKb = KbOf(pid, "smaps_rollup", "Pss:");
  f.wakeups = Wakeups(pid);
  return f;
}

// Private_Dirty of a process by the kind of mapping it is in, in kB.
struct PrivateByKind {
  long heap = 0;
  long anonymous = 0;  // thread stacks, mmap'd allocations, the libraries' own maps
  long program = 0;    // the program's file: its data and relocated tables
  long libraries = 0;  // the shared libraries' files
};

PrivateByKind PrivateBreakdown(pid_t pid, const std::string& program) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  PrivateByKind out;
  long* bucket = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view first(line.data(), std::min(line.find(' '), line.size()));
    if (first.find(':') == std::string_view::npos) {
      // A mapping: "start-end perms offset dev inode [name]".
      std::istringstream fields(line);
      std::string skip, name;
      for (int i = 0; i < 5; ++i) fields >> skip;
      std::getline(fields >> std::ws, name);
      bucket = name == "[heap]"        ? &out.heap
               : name == program       ? &out.program
               : name.starts_with("/") ? &out.libraries
                                       : &out.anonymous;
    } else if (bucket != nullptr && line.starts_with("Private_Dirty:")) {
      *bucket += std::stol(line.substr(14));
    }
  }
  return out;
}

// A program linked moments ago keeps its pages dirty in the page cache until the kernel writes
// them back (vm.dirty_expire_centisecs: 30 s by default, minutes on some machines); until then
// smaps counts each of its pages that a process maps as that process's Private_Dirty, over 2 MB
// for the tray. Written back before any run, so that the newer build is not charged for its file.
void WriteBack(const std::string& path) {
  struct File {
    int fd;
    ~File() {
      if (fd >= 0) ::close(fd);
    }
  } file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0 || ::fsync(file.fd) != 0) {
    std::fprintf(stderr, "program-bench: could not write %s back: %s\n", path.c_str(), std::strerror(errno));
  }
}

// D-Bus marshalling of "u(ia{sv}av)": each value aligned to its type's boundary from the start of
// the body.
class WireSize {
 public:
  std::size_t Of(const host::Menu& menu) {
    at_ = 0;
    Fixed(4);  // revision
    Node(menu, 0);
    return at_;
  }

 private:
  void Align(std::size_t n) { at_ = (at_ + n - 1) / n * n; }
  void Fixed(std::size_t n) {
    Align(n);
    at_ += n;
  }
  void String(std::size_t length) {
    Fixed(4);
    at_ += length + 1;
  }
  void Signature(std::size_t length) { at_ += 1 + length + 1; }
  void Value(const host::Prop& prop) {
    Signature(prop.signature.size());
    if (prop.signature == "s" || prop.signature == "o") {
      String(prop.text.size());
    } else if (prop.signature == "ay") {
      Fixed(4);
      at_ += prop.bytes.size();
    } else {
      Fixed(4);  // b, i, u
    }
  }
  void Node(const host::Menu& menu, std::int32_t id) {
    const host::Entry& entry = menu.entries.at(id);
    Align(8);
    Fixed(4);  // id
    Fixed(4);  // properties' length
    Align(8);
    for (const auto& [name, prop] : entry.props) {
      Align(8);
      String(name.size());
      Value(prop);
    }
    Fixed(4);  // children's length
    for (std::int32_t child : entry.children) {
      Signature(std::string_view("(ia{sv}av)").size());
      Node(menu, child);
    }
  }
  std::size_t at_ = 0;
};

std::size_t LayoutReplyBytes(const host::Menu& menu) { return WireSize().Of(menu); }

class Run {
 public:
  Run(const std::string& binary, int resources, std::chrono::milliseconds refresh) {
    std::string pattern = std::filesystem::temp_directory_path() / "quorvel-program-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/home");
    desktop_ = Must(Desktop::Start({.patience = 120s}));
    service_ =
        Must(quorvel::simservice::SimProcess::Start(SIM_SERVICE_BINARY, {"--services", std::to_string(resources)}));
    std::map<std::string, std::string> env = desktop_->Environment();
    env.insert({{"TMPDIR", dir_},
                {"HOME", dir_ + "/home"},
                {"QUORVEL_SERVICE_SOCKET", service_->SocketPath()},
                {"QUORVEL_REFRESH_INTERVAL_MS", std::to_string(refresh.count())}});
    gui_ = std::make_unique<Child>(std::vector<std::string>{SIM_GUI_BINARY, "--stay"}, env, dir_ + "/gui.log");
    for (int i = 0; i < 500 && !std::filesystem::exists(dir_ + "/desktop-app-tray.sock"); ++i)
      std::this_thread::sleep_for(10ms);
    started_ = Clock::now();
    tray_ = std::make_unique<Child>(std::vector<std::string>{binary}, env, dir_ + "/tray.log");
    Must(desktop_->WaitForItem());
  }
  ~Run() {
    tray_.reset();
    gui_.reset();
    service_.reset();
    desktop_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Milliseconds since `from` until `ready` holds in the host's mirror.
  double Until(const std::function<bool(const host::Menu&)>& ready, Clock::time_point from) {
    if (!desktop_->WaitMenu(ready)) throw std::runtime_error("the host never saw the expected menu");
    return Ms(Clock::now() - from);
  }
  Clock::time_point Started() const { return started_; }

  void Click(const std::string& path) { Must(desktop_->Click(path)); }
  // The body of a GetLayout(0, -1) reply, in bytes as marshalled on the bus.
  std::size_t LayoutBytes() { return LayoutReplyBytes(Must(desktop_->Item().GetLayout(0, -1))); }
  ProcessFigures Figures() const { return Read(tray_->Pid()); }
  PrivateByKind Breakdown(const std::string& binary) const {
    return PrivateBreakdown(tray_->Pid(), std::filesystem::canonical(binary));
  }

 private:
  template <class T>
  static T Must(quorvel::Result<T> result) {
    if (!result) throw std::runtime_error(result.error().Message());
    return std::move(*result);
  }
  static void Must(quorvel::Status status) {
    if (!status) throw std::runtime_error(status.error().Message());
  }

  std::string dir_;
  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<quorvel::simservice::SimProcess> service_;
  std::unique_ptr<Child> gui_;
  std::unique_ptr<Child> tray_;
  Clock::time_point started_;
};

bool FullMenu(const host::Menu& m) { return m.FindPath("Quit") != nullptr && m.FindPath("About") != nullptr; }

bool SignedIn(const host::Menu& m) {
  const host::Entry* login = m.FindPath("Login");
  return FullMenu(m) && login != nullptr && !login->Visible() && m.FindPath("dana@acme.example") != nullptr;
}

bool Connected(const host::Menu& m) {
  const host::Entry* toggle = m.FindPath("Quorvel");
  const host::Entry* resources = m.FindPath("Resources");
  const host::Entry* exitNodes = m.FindPath("Exit nodes");
  bool device = false;
  for (const auto& [id, entry] : m.entries) device |= entry.Label().starts_with("This device: ") && entry.Enabled();
  return toggle && toggle->Checked() && m.FindPath("Connected") && device && resources && resources->Visible() &&
         !resources->children.empty() && exitNodes && exitNodes->Visible();
}

struct Settings {
  std::vector<int> sizes = {20, 500, 3000};
  std::chrono::seconds idle{60};
  int rounds = 1;
  bool smoke = false;
  bool breakdown = false;
  std::vector<std::string> binaries = {TRAY_BINARY};
};

struct Figures {
  double startMs = 0, signedInMs = 0, connectMs = 0;
  double idleCpuMsPer30s = 0, passCpuMs = 0, idleWakeupsPerMinute = 0;
  double layoutBytes = 0;
  ProcessFigures afterStart, afterPasses;
};

// Start, connect and idle CPU at the product's refresh (a short one for a smoke run).
void MeasureStartAndIdle(const std::string& binary, int resources, const Settings& settings, Figures& out) {
  const auto idleWindow = settings.smoke ? std::chrono::seconds(1) : settings.idle;
  Run run(binary, resources, settings.smoke ? 200ms : 5000ms);
  out.startMs = run.Until(FullMenu, run.Started());
  out.signedInMs = run.Until(SignedIn, run.Started());
  const auto clicked = Clock::now();
  run.Click("Click here to connect");
  out.connectMs = run.Until(Connected, clicked);
  out.layoutBytes = static_cast<double>(run.LayoutBytes());
  const ProcessFigures before = run.Figures();
  std::this_thread::sleep_for(idleWindow);
  const ProcessFigures after = run.Figures();
  const double seconds = std::chrono::duration<double>(idleWindow).count();
  out.idleCpuMsPer30s = (after.cpuSeconds - before.cpuSeconds) * 1000.0 * 30.0 / seconds;
  out.idleWakeupsPerMinute = static_cast<double>(after.wakeups - before.wakeups) * 60.0 / seconds;
}

// CPU per pass and memory over 100 passes at a short refresh interval, connected.
void MeasurePasses(const std::string& binary, int resources, bool breakdown, Figures& out) {
  constexpr auto kShortRefresh = 200ms;
  constexpr int kPasses = 100;
  Run run(binary, resources, kShortRefresh);
  run.Until(SignedIn, run.Started());
  run.Click("Click here to connect");
  run.Until(Connected, Clock::now());
  out.afterStart = run.Figures();
  std::this_thread::sleep_for(kShortRefresh * kPasses);
  out.afterPasses = run.Figures();
  out.passCpuMs = (out.afterPasses.cpuSeconds - out.afterStart.cpuSeconds) * 1000.0 / kPasses;
  if (breakdown) {
    const PrivateByKind kinds = run.Breakdown(binary);
    std::printf(
        "     %s at %d resources, private after the passes: heap %ld kB, other anonymous %ld kB, program file %ld kB, "
        "libraries %ld kB\n",
        binary.c_str(), resources, kinds.heap, kinds.anonymous, kinds.program, kinds.libraries);
    std::fflush(stdout);
  }
}

Figures Measure(const std::string& binary, int resources, const Settings& settings) {
  Figures f;
  MeasureStartAndIdle(binary, resources, settings, f);
  // The smoke run has exercised every path already.
  if (!settings.smoke) MeasurePasses(binary, resources, settings.breakdown, f);
  return f;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Medians over the rounds of one program at one size.
Figures MedianOf(const std::vector<Figures>& runs) {
  const auto median = [&](auto field) {
    std::vector<double> values;
    for (const Figures& f : runs) values.push_back(static_cast<double>(field(f)));
    return Median(values);
  };
  Figures m;
  m.startMs = median([](const Figures& f) { return f.startMs; });
  m.signedInMs = median([](const Figures& f) { return f.signedInMs; });
  m.connectMs = median([](const Figures& f) { return f.connectMs; });
  m.idleCpuMsPer30s = median([](const Figures& f) { return f.idleCpuMsPer30s; });
  m.idleWakeupsPerMinute = median([](const Figures& f) { return f.idleWakeupsPerMinute; });
  m.passCpuMs = median([](const Figures& f) { return f.passCpuMs; });
  m.layoutBytes = median([](const Figures& f) { return f.layoutBytes; });
  m.afterStart.rssKb = static_cast<long>(median([](const Figures& f) { return f.afterStart.rssKb; }));
  m.afterPasses.rssKb = static_cast<long>(median([](const Figures& f) { return f.afterPasses.rssKb; }));
  m.afterStart.privateKb = static_cast<long>(median([](const Figures& f) { return f.afterStart.privateKb; }));
  m.afterPasses.privateKb = static_cast<long>(median([](const Figures& f) { return f.afterPasses.privateKb; }));
  m.afterStart.pssKb = static_cast<long>(median([](const Figures& f) { return f.afterStart.pssKb; }));
  m.afterPasses.pssKb = static_cast<long>(median([](const Figures& f) { return f.afterPasses.pssKb; }));
  m.afterStart.threads = runs.front().afterStart.threads;
  m.afterPasses.threads = runs.front().afterPasses.threads;
  return m;
}

void Print(const std::string& label, int resources, const Figures& f) {
  std::printf(
      "%-4s %5d resources: full menu %7.1f ms, signed-in form %7.1f ms, click to connected %7.1f ms, "
      "idle CPU %6.1f ms per 30 s, idle wake-ups %5.0f per minute, CPU per pass %6.2f ms, RSS %ld -> %ld kB, "
      "private %ld -> %ld kB, PSS %ld -> %ld kB, threads %d -> %d, full layout %.0f bytes\n",
      label.c_str(), resources, f.startMs, f.signedInMs, f.connectMs, f.idleCpuMsPer30s, f.idleWakeupsPerMinute,
      f.passCpuMs, f.afterStart.rssKb, f.afterPasses.rssKb, f.afterStart.privateKb, f.afterPasses.privateKb,
      f.afterStart.pssKb, f.afterPasses.pssKb, f.afterStart.threads, f.afterPasses.threads, f.layoutBytes);
  std::fflush(stdout);
}

// Every program once per round, the order turned round each round, so that the machine's drift
// falls on both alike.
void MeasureAll(const Settings& settings) {
  const std::size_t programs = settings.binaries.size();
  for (const std::string& binary : settings.binaries) WriteBack(binary);
  WriteBack(SIM_SERVICE_BINARY);
  WriteBack(SIM_GUI_BINARY);
  for (int resources : settings.sizes) {
    std::vector<std::vector<Figures>> runs(programs);
    for (int round = 0; round < settings.rounds; ++round) {
      for (std::size_t i = 0; i < programs; ++i) {
        const std::size_t which = round % 2 == 0 ? i : programs - 1 - i;
        runs[which].push_back(Measure(settings.binaries[which], resources, settings));
      }
    }
    for (std::size_t i = 0; i < programs; ++i) {
      Print(programs == 1 ? "" : (i == 0 ? "old" : "new"), resources, MedianOf(runs[i]));
    }
  }
}

std::vector<int> ParseSizes(const std::string& text) {
  std::vector<int> sizes;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) sizes.push_back(std::stoi(item));
  return sizes;
}

Settings ParseArguments(int argc, char** argv) {
  Settings settings;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto next = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw std::runtime_error(args[i] + " needs a value");
      return args[++i];
    };
    if (args[i] == "--smoke") {
      settings.smoke = true;
      settings.sizes = {20};
    } else if (args[i] == "--breakdown") {
      settings.breakdown = true;
    } else if (args[i] == "--sizes") {
      settings.sizes = ParseSizes(next());
    } else if (args[i] == "--idle") {
      settings.idle = std::chrono::seconds(std::stoi(next()));
    } else if (args[i] == "--rounds") {
      settings.rounds = std::max(1, std::stoi(next()));
    } else if (args[i] == "--compare") {
      const std::string older = next();
      settings.binaries = {older, next()};
    } else {
      throw std::runtime_error("unknown argument " + args[i] +
                               " (see the comment at the top of bench/program/main.cpp)");
    }
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    MeasureAll(ParseArguments(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "program-bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
