// quorvel-sim-cloud: a stand-in for the cloud API's device authorization sign-in, for tests, the
// demo and developers without the real cloud.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/sim-cloud/http_server.h"
#include "tools/sim-cloud/sim_cloud.h"

namespace {

using namespace quorvel;

constexpr const char* kUsage = R"(usage: quorvel-sim-cloud [options]

Serves the cloud API's device authorization sign-in on 127.0.0.1 and prints its base URL
(http://127.0.0.1:PORT/api/v1) as the first line of standard output; point the tray at it with
QUORVEL_API=<that URL>. Each request is logged on standard error, without codes or tokens.

options:
  --port N              port on 127.0.0.1 (default 0: any free port)
  --outcome OUTCOME     what happens to a sign-in (default approve)
  --org ORG=OUTCOME     the outcome for one organization (repeatable)
  --interval S          poll interval in seconds told to the client (default 1)
  --max-attempts N      polls allowed after the first, told to the client; 0 = no limit (default 30)
  --code-header NAME    header that carries the device code when polling (default x-quorvel-device-code)
  --email ADDR          "user_email" of minted tokens (default ana@example.com)
  --token-lifetime S    minted tokens expire S seconds after minting (default 86400)
  --claim NAME=VALUE    an extra claim in minted tokens; VALUE is JSON or else text (repeatable)
  --delay-ms N          wait N milliseconds before every reply (slow cloud)
  --approve-on-visit    opening the authorization page approves that sign-in
  --help                show this text

outcomes:
  approve[:K]           K polls answered "waiting", then "authorized" with a token
  refuse[:K]            K polls "waiting", then "not_authorized"
  wait                  "waiting" for ever
  no-email[:K]          K polls "waiting", then a token without "user_email"
  reject:STATUS         the device authorization request is answered STATUS (e.g. 401, 500)
  fail:STATUS           every poll is answered STATUS
  hang                  polls are read and never answered
  script:S1,S2,...      polls answered in turn, the last one repeating; each S is a status word
                        (waiting, authorized, not_authorized, anything else), no-email, garbage,
                        hang, or a 3-digit HTTP status

Other endpoints: GET /api/v1/device?code=... (the authorization page),
GET /api/v1/sim/stats (counts of sign-ins, polls and page visits).
SIGINT and SIGTERM stop it.
)";

// Exit status 2 marks a usage error. The problem comes first, then the help text, both on standard
// error.
[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "quorvel-sim-cloud: %s\n\n%s", problem.c_str(), kUsage);
  std::exit(2);
}

std::uint64_t Number(const std::string& text, const std::string& option) {
  try {
    std::size_t used = 0;
    const unsigned long long value = std::stoull(text, &used);
    // stoull accepts a leading '-' and wraps it around, so that is refused here. Trailing text
    // such as "5s" is refused because not all characters were used.
    if (used != text.size() || text.starts_with('-')) throw std::invalid_argument(text);
    return value;
  } catch (const std::exception&) {
    // Empty or out-of-range text also ends here. Usage never returns, so the function needs no
    // return after it.
    Usage("bad number for " + option + ": " + text);
  }
}

simcloud::Outcome OutcomeOrUsage(const std::string& text) {
  auto outcome = simcloud::ParseOutcome(text);
  if (!outcome) Usage(outcome.error().Message());
  return *outcome;
}

struct Options {
  int port = 0;
  simcloud::CloudOptions cloud;
};

Options ParseArgs(int argc, char** argv) {
  Options options;
  // approve is set first, so --outcome only has to override it. Later options override earlier
  // ones.
  options.cloud.default_outcome = OutcomeOrUsage("approve");
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      // value() consumes the next argument, so the loop continues after it.
      if (i + 1 >= argc) Usage(arg + " needs a value");
      return argv[++i];
    };
    const auto pair = [&](const std::string& text) -> std::pair<std::string, std::string> {
      const size_t equals = text.find('=');
      // The split is at the first '=', so the value may contain '=' or be empty, but the name must
      // not be empty.
      if (equals == std::string::npos || equals == 0) Usage(arg + " needs NAME=VALUE");
      return {text.substr(0, equals), text.substr(equals + 1)};
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--port") {
      const auto port = Number(value(), arg);
      // 0 is allowed and asks for any free port.
      if (port > 65535) Usage("bad port");
      options.port = static_cast<int>(port);
    } else if (arg == "--outcome") {
      options.cloud.default_outcome = OutcomeOrUsage(value());
    } else if (arg == "--org") {
      const auto [org, outcome] = pair(value());
      // Giving --org again for the same organization replaces its outcome.
      options.cloud.per_org[org] = OutcomeOrUsage(outcome);
    } else if (arg == "--interval") {
      options.cloud.poll_interval = Number(value(), arg);
    } else if (arg == "--max-attempts") {
      options.cloud.max_attempts = Number(value(), arg);
    } else if (arg == "--code-header") {
      options.cloud.code_header = value();
    } else if (arg == "--email") {
      options.cloud.email = value();
    } else if (arg == "--token-lifetime") {
      options.cloud.token_lifetime = std::chrono::seconds(static_cast<std::int64_t>(Number(value(), arg)));
    } else if (arg == "--claim") {
      const auto [name, text] = pair(value());
      try {
        // For example, admin=true gives the JSON boolean true, while team=blue is not JSON and
        // gives the string "blue".
        options.cloud.extra_claims[name] = nlohmann::json::parse(text);
      } catch (const nlohmann::json::exception&) {
        options.cloud.extra_claims[name] = text;  // not JSON: the text itself
      }
    } else if (arg == "--delay-ms") {
      options.cloud.delay = std::chrono::milliseconds(static_cast<std::int64_t>(Number(value(), arg)));
    } else if (arg == "--approve-on-visit") {
      options.cloud.approve_on_visit = true;
    } else {
      Usage("unknown option " + arg);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseArgs(argc, argv);

  // Block the stop signals before any thread starts, then wait for one of them here.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Threads inherit this mask, so SIGINT and SIGTERM never land on a server thread. Without it,
  // the signal's default action would end the process instead of sigwait seeing it.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  simcloud::SimCloud cloud(options.cloud);
  // The log is set before the server starts, so the first request is already logged.
  cloud.log = [](const std::string& line) { std::fprintf(stderr, "quorvel-sim-cloud: %s\n", line.c_str()); };
  // cloud is declared before server, so the server and its threads are destroyed first, while the
  // handler's reference to cloud is still valid.
  auto server =
      simcloud::HttpServer::Listen(options.port, [&cloud](const simcloud::HttpRequest& r) { return cloud.Handle(r); });
  if (!server) {
    std::fprintf(stderr, "quorvel-sim-cloud: %s\n", server.error().Message().c_str());
    return 1;
  }
  std::printf("http://127.0.0.1:%d%s\n", (*server)->Port(), std::string(simcloud::kApiPrefix).c_str());
  // Standard output to a pipe is block-buffered. The flush hands over the URL line at once to
  // whoever waits for it.
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  (*server)->Stop();
  return 0;
}
