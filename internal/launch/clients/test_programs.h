#pragma once

// For tests: a private home, configuration and temporary folder, and a search path that holds only
// stand-in programs which record how they were called (one argument per line, a line "<end>"
// after each call). Restores the environment when it goes away.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/settings/socket_preference.h"
#include "lib/testsupport/scoped_env.h"
#include "lib/testsupport/temp_dir.h"

namespace quorvel::launch::clients::test {

using Call = std::vector<std::string>;

class TestPrograms {
 public:
  TestPrograms() {
    for (const char* sub : {"bin", "home/.quorvel", "config", "tmp", "record"}) {
      std::filesystem::create_directories(root_ / sub);
    }
    env_.Set("PATH", Bin());
    env_.Set("HOME", Home());
    env_.Set("XDG_CONFIG_HOME", (root_ / "config").string());
    env_.Set("TMPDIR", Tmp());
    for (const char* tool : {"sh", "bash", "touch", "grep"}) Link(tool);
    // `which` records every lookup, then answers as the real one does.
    AddScript("which", RecordLines("which") + "exec " + Resolve("which") + " \"$@\"\n");
    settings::ResetForTesting();
  }

  // The folder and the environment go after, in the members' order.
  ~TestPrograms() { settings::ResetForTesting(); }

  TestPrograms(const TestPrograms&) = delete;
  TestPrograms& operator=(const TestPrograms&) = delete;

  std::string Root() const { return root_.string(); }
  std::string Bin() const { return (root_ / "bin").string(); }
  std::string Home() const { return (root_ / "home").string(); }
  std::string Tmp() const { return (root_ / "tmp").string(); }

  // A program that records its arguments (and the named environment variables, as lines
  // "NAME=value" after the arguments) and exits with `exitCode`.
  void AddRecorder(const std::string& name, int exitCode = 0, const std::vector<std::string>& env = {}) {
    AddScript(name, RecordLines(name, env) + "exit " + std::to_string(exitCode) + "\n");
  }

  // A terminal emulator: records its arguments, then runs what follows its title option, title
  // and command option, as the real one would. A single word is a whole invocation that the
  // emulator splits itself. No input, so the interactive shell the command ends in exits at once.
  void AddTerminal(const std::string& name) {
    AddScript(name, RecordLines(name) +
                        "shift 3\n"
                        "if [ $# -eq 1 ]; then exec sh -c \"$1\" </dev/null; fi\n"
                        "exec \"$@\" </dev/null\n");
  }

  // Every recorded call of `name`, in order.
  std::vector<Call> Calls(const std::string& name) const {
    std::ifstream in(root_ / "record" / name);
    std::vector<Call> calls;
    Call current;
    for (std::string line; std::getline(in, line);) {
      if (line == "<end>") {
        calls.push_back(current);
        current.clear();
      } else {
        current.push_back(line);
      }
    }
    return calls;
  }

  // For programs started without waiting: polls until `count` calls are recorded.
  std::vector<Call> WaitForCalls(const std::string& name, size_t count = 1) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Calls(name).size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Calls(name);
  }

  void AddScript(const std::string& name, const std::string& body) {
    std::filesystem::path path = root_ / "bin" / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
  }

 private:
  std::string RecordLines(const std::string& name, const std::vector<std::string>& env = {}) const {
    // One write per call, so that calls of programs running at the same time do not interleave.
    std::string file = "'" + (root_ / "record" / name).string() + "'";
    std::string lines = "record=''\nfor a in \"$@\"; do record=\"${record}$a\n\"; done\n";
    for (const std::string& var : env) lines += "record=\"${record}" + var + "=${" + var + "}\n\"\n";
    lines += "printf '%s<end>\\n' \"$record\" >> " + file + "\n";
    return lines;
  }

  void Link(const std::string& tool) { std::filesystem::create_symlink(Resolve(tool), root_ / "bin" / tool); }

  static std::string Resolve(const std::string& tool) {
    for (const char* dir : {"/usr/bin/", "/bin/"}) {
      std::string path = std::string(dir) + tool;
      if (::access(path.c_str(), X_OK) == 0) return path;
    }
    std::abort();
  }

  ::quorvel::test::TempDir dir_;
  const std::filesystem::path root_ = dir_.Path();
  ::quorvel::test::ScopedEnv env_;
};

}  // namespace quorvel::launch::clients::test
