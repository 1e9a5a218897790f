#pragma once

// For tests: stand-ins for the desktop's clipboard tools on a search path of their own. Each records
// its arguments and what it read on its standard input, then behaves as told: exits, fails, forks
// a background process that keeps running (as xclip and wl-copy do), or stays in the foreground.
// The session variables are unset until a test sets them. Background processes are ended and the
// environment put back when the object goes.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/testsupport/scoped_env.h"
#include "lib/testsupport/temp_dir.h"

namespace quorvel::clipboard::test {

enum class Behaviour { kExits, kFails, kForks, kStays };

struct Received {
  std::vector<std::string> args;
  std::string input;
};

class StandInTools {
 public:
  StandInTools() {
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(record_);
    for (const char* tool : {"sh", "cat", "which", "sleep"}) Link(tool);
    env_.Set("PATH", bin_.string());
    env_.Set("WAYLAND_DISPLAY", std::nullopt);
    env_.Set("DISPLAY", std::nullopt);
  }
  ~StandInTools() {
    for (const auto& entry : std::filesystem::directory_iterator(record_)) {
      if (entry.path().extension() != ".pid") continue;
      std::ifstream in(entry.path());
      pid_t pid = 0;
      if (in >> pid && pid > 0) ::kill(pid, SIGKILL);
    }
  }
  StandInTools(const StandInTools&) = delete;
  StandInTools& operator=(const StandInTools&) = delete;

  void SetWayland(bool on) { env_.Set("WAYLAND_DISPLAY", on ? std::optional<std::string>("wayland-0") : std::nullopt); }
  void SetX11(bool on) { env_.Set("DISPLAY", on ? std::optional<std::string>(":0") : std::nullopt); }

  void Add(const std::string& name, Behaviour behaviour = Behaviour::kForks) {
    const std::string record = "'" + (record_ / name).string();
    std::string body =
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + record + ".args'\ncat > " + record + ".input'\n";
    switch (behaviour) {
      case Behaviour::kExits: body += "exit 0\n"; break;
      case Behaviour::kFails: body += "exit 1\n"; break;
      case Behaviour::kForks:
        body += "sleep 60 </dev/null >/dev/null 2>&1 &\necho $! > " + record + ".pid'\nexit 0\n";
        break;
      case Behaviour::kStays: body += "echo $$ > " + record + ".pid'\nexec sleep 60\n"; break;
    }
    const std::filesystem::path path = bin_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
  }

  // What `name` was given, once it has read its input; nullopt when it never ran.
  std::optional<Received> Got(const std::string& name) const {
    const std::filesystem::path args = record_ / (name + ".args");
    if (!std::filesystem::exists(args)) return std::nullopt;
    Received got;
    std::ifstream in(args);
    for (std::string line; std::getline(in, line);) got.args.push_back(line);
    std::ifstream input(record_ / (name + ".input"), std::ios::binary);
    std::ostringstream text;
    text << input.rdbuf();
    got.input = text.str();
    return got;
  }

  // The process a stand-in left running (forked or in the foreground), or -1.
  pid_t LeftRunning(const std::string& name) const {
    std::ifstream in(record_ / (name + ".pid"));
    pid_t pid = -1;
    in >> pid;
    return pid;
  }

 private:
  void Link(const std::string& tool) {
    for (const char* dir : {"/usr/bin/", "/bin/"}) {
      const std::string path = std::string(dir) + tool;
      if (::access(path.c_str(), X_OK) == 0) {
        std::filesystem::create_symlink(path, bin_ / tool);
        return;
      }
    }
    std::abort();
  }

  ::quorvel::test::TempDir dir_;
  const std::filesystem::path bin_ = dir_.Path() / "bin";
  const std::filesystem::path record_ = dir_.Path() / "record";
  ::quorvel::test::ScopedEnv env_;
};

}  // namespace quorvel::clipboard::test
