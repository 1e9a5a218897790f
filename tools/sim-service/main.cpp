// quorvel-sim-service: a stand-in for the local background service, for tests, demos and
// developers without the real daemon.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "internal/service/quorvel_service_impl.h"
#include "tools/sim-service/http_server.h"
#include "tools/sim-service/sample_scenario.h"
#include "tools/sim-service/scenario.h"
#include "tools/sim-service/sim_service.h"

namespace {

using namespace quorvel;

// Printed to standard output for --help, and to standard error after a problem.
constexpr const char* kUsage = R"(usage: quorvel-sim-service [options]

Serves the local background service's HTTP API on a Unix socket from a scenario file.

options:
  --socket PATH         socket to listen on (default /var/run/quorvel.sock)
  --scenario FILE       scenario JSON (default: the sample scenario shipped with the source)
  --services N          add N generated services (all kinds) on generated peers
  --delay-ms N          wait N milliseconds before every reply
  --fail PATH=STATUS    answer requests for PATH with STATUS and a JSON error (repeatable)
  --garbage PATH        answer requests for PATH with 200 and a body that is not JSON (repeatable)
  --hang PATH           read requests for PATH and never answer (repeatable)
  --slow PATH=MS        wait MS milliseconds before answering requests for PATH (repeatable)
  --oversize PATH=BYTES answer requests for PATH with 200 and a JSON body of BYTES bytes (repeatable)
  --endless PATH        answer requests for PATH with 200 and a body that never ends (repeatable)
  --help                show this text

Signals: SIGHUP reloads the scenario file (and marks the state as updated);
SIGINT and SIGTERM remove the socket and exit.

Behaviour: PUT /vpn/status flips the VPN and bumps last_updated_at; PUT /vpn/exit-node,
PUT /orgs/current, POST /orgs, POST /orgs/logout, POST /key/reauth and POST /devices/register
change what later requests return. Each request is logged on standard error.
)";

struct Options {
  // Unset scenario_path means the built-in sample and an empty one means "{}"; Load chooses
  // between them.
  std::string socket_path{service::kDefaultSocketPath};
  std::optional<std::string> scenario_path;  // none: the built-in sample
  std::size_t generated_services = 0;
  simservice::Faults faults;
};

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "quorvel-sim-service: %s\n\n%s", problem.c_str(), kUsage);
  // Exit status 2 marks a bad command line.
  std::exit(2);
}

std::size_t Number(const std::string& text, const char* option) {
  try {
    std::size_t used = 0;
    const unsigned long long value = std::stoull(text, &used);
    // stoull may stop early, so the whole text must be used: "12x" is refused. Errors from stoull
    // land in the catch, which calls the never-returning Usage.
    if (used != text.size()) throw std::invalid_argument(text);
    return static_cast<std::size_t>(value);
  } catch (const std::exception&) {
    Usage(std::string("bad number for ") + option + ": " + text);
  }
}

// "PATH=N" of an option.
std::pair<std::string, std::size_t> PathAndNumber(const std::string& fault, const std::string& option) {
  // The split is at the last '=', so "/a=b=5" gives the path "/a=b" and 5. An '=' at position 0
  // (an empty path) is refused, and an empty number after '=' fails in Number.
  const auto eq = fault.rfind('=');
  if (eq == std::string::npos || eq == 0) Usage(option + " wants PATH=NUMBER, got " + fault);
  return {fault.substr(0, eq), Number(fault.substr(eq + 1), option.c_str())};
}

Options ParseArgs(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Calling value() moves i past the value, so the value is never read again as an option.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--socket") {
      options.socket_path = value();
    } else if (arg == "--scenario") {
      options.scenario_path = value();
    } else if (arg == "--services") {
      options.generated_services = Number(value(), "--services");
    } else if (arg == "--delay-ms") {
      options.faults.delay = std::chrono::milliseconds(Number(value(), "--delay-ms"));
    } else if (arg == "--fail") {
      const auto [path, status] = PathAndNumber(value(), arg);
      // Only HTTP status numbers from 100 to 599 are accepted.
      if (status < 100 || status > 599) Usage("--fail status out of range: " + std::to_string(status));
      options.faults.fail[path] = static_cast<int>(status);
    } else if (arg == "--garbage") {
      options.faults.garbage.insert(value());
    } else if (arg == "--hang") {
      options.faults.hang.insert(value());
    } else if (arg == "--slow" || arg == "--oversize") {
      const auto [path, number] = PathAndNumber(value(), arg);
      if (arg == "--slow") {
        options.faults.slow[path] = std::chrono::milliseconds(number);
      } else {
        options.faults.oversize[path] = number;
      }
    } else if (arg == "--endless") {
      options.faults.endless.insert(value());
    } else {
      Usage("unknown option " + arg);
    }
  }
  return options;
}

Result<simservice::Scenario> Load(const Options& options) {
  auto scenario = !options.scenario_path           ? simservice::ParseScenario(simservice::kSampleScenario)
                  : options.scenario_path->empty() ? simservice::ParseScenario("{}")
                                                   : simservice::LoadScenario(*options.scenario_path);
  // Generated services are added to whichever scenario was loaded, so a reload on SIGHUP adds them
  // again to the fresh scenario.
  if (scenario) simservice::AddGeneratedServices(*scenario, options.generated_services);
  return scenario;
}

// Waits for signals on a thread of its own: reload on SIGHUP, clean exit on SIGINT/SIGTERM.
void HandleSignals(const sigset_t& signals, const Options& options, simservice::SimService& service) {
  for (;;) {
    int signal = 0;
    // When sigwait fails, it simply waits again.
    if (sigwait(&signals, &signal) != 0) continue;
    if (signal == SIGHUP) {
      auto scenario = Load(options);
      if (scenario) {
        service.Reload(std::move(*scenario));
        std::fprintf(stderr, "scenario reloaded\n");
      } else {
        std::fprintf(stderr, "reload failed: %s\n", scenario.error().Message().c_str());
      }
      continue;
    }
    ::unlink(options.socket_path.c_str());
    // Only SIGINT or SIGTERM reach this point. _Exit ends at once, without running exit handlers
    // or static destructors, so Serve's loop and the connection threads are not unwound.
    std::_Exit(0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseArgs(argc, argv);
  auto scenario = Load(options);
  // A scenario that cannot be loaded ends the program with status 1 before anything is served.
  if (!scenario) {
    std::fprintf(stderr, "quorvel-sim-service: %s\n", scenario.error().Message().c_str());
    return 1;
  }
  // Block the signals before any thread starts so only the signal thread receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Threads created later inherit this mask, including the signal thread and the connection
  // threads started inside Serve.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  simservice::SimService service(std::move(*scenario));
  std::thread(HandleSignals, std::cref(signals), std::cref(options), std::ref(service)).detach();
  // Serve returns only when setup fails, so reaching the next line always means exit status 1.
  const Error error = simservice::Serve(options.socket_path, service, options.faults);
  std::fprintf(stderr, "quorvel-sim-service: %s\n", error.Message().c_str());
  return 1;
}
