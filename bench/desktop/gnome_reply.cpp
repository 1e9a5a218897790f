// Memory of asking GNOME Shell about its AppIndicator extension when the shell answers with a huge
// dictionary: a stand-in shell on a private bus answers GetExtensionInfo with N extra entries, and
// a fresh process (this program again) asks once, reading the reply either whole into a map of
// variants (how it was read before) or for its few keys (QueryAppIndicator). Prints each process's
// resident memory before and its peak after.
//
//   desktop-gnome-reply-bench [--entries N | --smoke]

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "internal/desktop/gnome_extensions.h"
#include "internal/desktop/testing/fake_gnome_shell.h"
#include "lib/exec/process.h"
#include "lib/systray/host/testing/desktop.h"

namespace {

using namespace std::chrono_literals;

// VmRSS or VmHWM of this process, in MB.
double Memory(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0;
}

int Measure(const std::string& how, const std::string& address) {
  const double before = Memory("VmRSS");
  std::string outcome;
  if (how == "whole") {
    auto connection = sdbus::createSessionBusConnectionWithAddress(address);
    auto shell = sdbus::createProxy(*connection, "org.gnome.Shell", "/org/gnome/Shell");
    std::map<std::string, sdbus::Variant> info;
    shell->callMethod("GetExtensionInfo")
        .onInterface("org.gnome.Shell.Extensions")
        .withTimeout(60s)
        .withArguments(quorvel::desktop::kAppIndicatorUuids.front())
        .storeResultsTo(info);
    outcome = std::to_string(info.size()) + " entries read";
  } else {
    auto found = quorvel::desktop::QueryAppIndicator(address, 60s);
    outcome = found ? "read" : found.error().Message();
  }
  std::printf("%-6s %6.1f MB before, %6.1f MB peak (%s)\n", how.c_str(), before, Memory("VmHWM"), outcome.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--measure") return Measure(argv[2], argv[3]);
  int entries = 200000;
  if (argc == 3 && std::string_view(argv[1]) == "--entries") entries = std::atoi(argv[2]);
  if (argc == 2 && std::string_view(argv[1]) == "--smoke") entries = 1000;

  auto desktop = quorvel::systray_testing::Desktop::Start({.watcher = false});
  if (!desktop) return 1;
  auto shell = quorvel::desktop::test::FakeGnomeShell::Start(
      (*desktop)->Address(), {{quorvel::desktop::kAppIndicatorUuids.front(), quorvel::desktop::test::kDisabled}},
      {.padding_entries = entries});
  if (!shell) return 1;
  std::printf("GetExtensionInfo answered with %d extra entries\n", entries);
  std::fflush(stdout);
  for (const char* how : {"whole", "keys"}) {
    auto done = quorvel::exec::Execute({.argv = {"/proc/self/exe", "--measure", how, (*desktop)->Address()}}, true);
    if (!done) return 1;
    std::fputs(done->stdout_text.c_str(), stdout);
  }
  return 0;
}
