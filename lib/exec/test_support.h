#pragma once

// For tests: whole-file reads and writes, and recording stand-in programs (shell scripts that append
// each argument on a line of its own, then "<end>").

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/testsupport/eventually.h"
#include "lib/testsupport/scoped_env.h"
#include "lib/testsupport/temp_dir.h"

namespace quorvel::exec::test {

// The generic helpers, under the names this folder's users know.
using quorvel::test::ScopedEnv;
using quorvel::test::TempDir;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

// A folder to put first (or alone) on PATH, holding stand-in programs.
class StubPath {
 public:
  StubPath() : bin_(dir_ / "bin"), log_dir_(dir_ / "log") {
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(log_dir_);
  }

  std::string Bin() const { return bin_; }

  // Makes a real program reachable from this folder (`which`, `sh`, ...).
  void Link(const std::string& program) {
    for (const char* folder : {"/usr/bin/", "/bin/"}) {
      std::string target = std::string(folder) + program;
      if (::access(target.c_str(), X_OK) == 0) {
        std::filesystem::create_symlink(target, bin_ + "/" + program);
        return;
      }
    }
    std::abort();
  }

  // A program that records its arguments in its log and exits with `exit_code`. Each call is one
  // write, so that stubs running at the same time do not interleave their lines.
  void AddRecorder(const std::string& name, int exit_code = 0) {
    AddScript(name,
              "record=''\nfor a in \"$@\"; do record=\"${record}$a\n\"; done\nprintf '%s<end>\\n' \"$record\" >> '" +
                  LogPath(name) + "'\nexit " + std::to_string(exit_code) + "\n");
  }

  void AddScript(const std::string& name, const std::string& body) {
    std::string path = bin_ + "/" + name;
    WriteFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
  }

  std::string LogPath(const std::string& name) const { return log_dir_ + "/" + name; }

  // The calls recorded so far, each as its list of arguments.
  std::vector<std::vector<std::string>> Calls(const std::string& name) const {
    std::vector<std::vector<std::string>> calls;
    std::istringstream lines(ReadFile(LogPath(name)));
    std::vector<std::string> current;
    for (std::string line; std::getline(lines, line);) {
      if (line == "<end>") {
        calls.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(line);
      }
    }
    return calls;
  }

  // Waits (up to a generous bound) until `name` has been called `count` times.
  std::vector<std::vector<std::string>> WaitForCalls(const std::string& name, size_t count = 1) const {
    std::vector<std::vector<std::string>> calls;
    // On time-out the caller's assertions on the calls say what is missing.
    static_cast<void>(quorvel::test::Eventually([&] {
      calls = Calls(name);
      return calls.size() >= count;
    }));
    return calls;
  }

 private:
  TempDir dir_;
  std::string bin_;
  std::string log_dir_;
};

}  // namespace quorvel::exec::test
