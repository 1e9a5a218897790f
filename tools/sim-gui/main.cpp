// quorvel-sim-gui: a stand-in for the desktop GUI process, for tests, demos and debugging.

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/server_builder.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/gui/dial.h"
#include "internal/gui/owner_server.h"
#include "internal/gui/paths.h"
#include "internal/gui/unix_listener.h"
#include "internal/logs/line_format.h"
#include "internal/logs/logger.h"
#include "internal/gui/proto/tray.grpc.pb.h"
#include "tools/sim-gui/gui_printer.h"

namespace {

using namespace quorvel;

constexpr const char* kUsage = R"(quorvel-sim-gui: a stand-in for the Quorvel desktop GUI process.

Usage:
  quorvel-sim-gui [serve] [--socket PATH] [--stay]
      Serve protos.GUI on PATH (default: desktop-app-tray.sock in $TMPDIR, or /tmp when TMPDIR
      is unset or empty). A stale socket file is removed first; the socket is owner-only and
      connections from other users are refused. Each request is printed on standard output as
      one JSON line, flushed at once:
        {"method":"Open","url":...,"serviceMetadata":{...},"currentOrg":...,
         "loadingMessage":...,"displayText":...}
        {"method":"Close"}   {"method":"Quit","reason":...}
        {"method":"Publish","value":...}   {"method":"Subscribe","name":...}
      Every request is answered ok. After answering Quit the program exits, unless --stay
      is given. SIGINT and SIGTERM stop it too.

  quorvel-sim-gui action refresh [--name NAME] [--tray-socket PATH]
      Call the tray's Action with operation "refresh".

  quorvel-sim-gui action add-organization --token TOKEN --org SUBDOMAIN [--name NAME]
                                          [--tray-socket PATH]
      Call the tray's Action with operation "add_organization" and the payload
      {"Token":TOKEN,"OrgSubdomain":SUBDOMAIN}.

  Actions go to desktop-app-tray-server.sock in $TMPDIR (same rule as above) unless
  --tray-socket is given. NAME defaults to "quorvel-sim-gui". The tray's answer is printed as
  {"status":...}; the exit status is 0 when the call succeeded, 1 when it failed.

  quorvel-sim-gui --help
      This text.

Exit status 2 means the command line was not understood.
)";

// Log lines go to standard error, so that standard output carries only the request lines.
class StderrLogger final : public logs::Logger {
 public:
  // Writes level, message and fields as JSON on one stderr line; the source location is dropped.
  void Write(logs::Level level, std::string_view msg, std::span<const logs::Field> fields,
             const std::source_location&) override {
    std::fprintf(stderr, "quorvel-sim-gui: %s: %.*s %s\n", std::string(logs::LevelName(level)).c_str(),
                 static_cast<int>(msg.size()), msg.data(), logs::FieldsJson(fields).c_str());
  }
  void Sync() override { std::fflush(stderr); }
};

// Exit status 2 marks a command line that was not understood, as the usage text says.
int usageError(const std::string& message) {
  std::fprintf(stderr, "quorvel-sim-gui: %s\nRun quorvel-sim-gui --help for usage.\n", message.c_str());
  return 2;
}

// "--flag value" pairs and bare "--flag" switches after the command words.
struct Flags {
  std::map<std::string, std::string> values;
  std::vector<std::string> switches;
};

// Accepts only the listed flags: a value flag takes the next argument whatever it looks like, so
// --socket --stay sets the socket to "--stay"; a repeated value flag keeps its last value; any
// other argument, or a value flag at the end, fails with the reason in `problem`.
std::optional<Flags> parseFlags(const std::vector<std::string>& args, const std::vector<std::string>& with_value,
                                const std::vector<std::string>& bare, std::string& problem) {
  Flags flags;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (std::find(with_value.begin(), with_value.end(), arg) != with_value.end()) {
      if (i + 1 >= args.size()) {
        problem = arg + " needs a value";
        return std::nullopt;
      }
      flags.values[arg] = args[++i];
    } else if (std::find(bare.begin(), bare.end(), arg) != bare.end()) {
      flags.switches.push_back(arg);
    } else {
      problem = "unexpected argument: " + arg;
      return std::nullopt;
    }
  }
  return flags;
}

// The fallback is used only when the flag was not given.
std::string valueOr(const Flags& flags, const std::string& key, std::string fallback) {
  auto found = flags.values.find(key);
  return found == flags.values.end() ? fallback : found->second;
}

int serve(const Flags& flags) {
  StderrLogger logger;
  const std::string socket = valueOr(flags, "--socket", gui::ProcessEndpoints().unixSocketFile);
  const bool stay = std::find(flags.switches.begin(), flags.switches.end(), "--stay") != flags.switches.end();

  // A socket file left from an earlier run is removed first, so the listen below can create the
  // path anew.
  if (auto removed = gui::RemoveStaleFile(socket); !removed) {
    logger.Error("cannot listen", {logs::Err(removed.error())});
    return 1;
  }
  auto listener = gui::ListenOwnerOnly(socket);
  if (!listener) {
    logger.Error("cannot listen", {logs::Err(listener.error())});
    return 1;
  }

  // One stop source ends the serve loop on either a Quit request or SIGINT/SIGTERM.
  std::stop_source stop;
  // Signals are taken by a thread of their own; they were blocked before any thread started.
  std::thread([stop]() mutable {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    int received = 0;
    // sigwait takes the blocked signal synchronously; the thread is detached and ends with the
    // process if no signal arrives.
    if (sigwait(&signals, &received) == 0) stop.request_stop();
  }).detach();

  // Request lines go to stdout, which carries nothing else.
  quorvel::simgui::GUIPrinter printer(stdout, stop, stay);
  grpc::ServerBuilder builder;
  // Accept the tray's keep-alive pings (every 60 s, also between calls) instead of answering
  // them with "too many pings".
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 30'000);
  // Allows those pings even when no call is open.
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  builder.RegisterService(&printer);
  // No listening port is added; ServeAccepted hands the server connections accepted on the
  // owner-only listener.
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    logger.Error("cannot start the grpc server");
    return 1;
  }
  std::fprintf(stderr, "quorvel-sim-gui: serving protos.GUI on %s\n", socket.c_str());

  // Blocks until the stop token is requested or serving fails.
  auto served = gui::ServeAccepted(*server, *listener, logger, stop.get_token());
  // Closing the listener first stops new connections; Shutdown then gives open calls 2 s before
  // cancelling them, and Wait returns once all are done.
  listener->Close();
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  server->Wait();
  // A serving error is reported only after shutdown, so the server is drained either way.
  if (!served) {
    logger.Error("serving failed", {logs::Err(served.error())});
    return 1;
  }
  return 0;
}

int action(const std::string& command, const Flags& flags) {
  protos::ActionRequest request;
  protos::Action* sent = request.mutable_action();
  // The action name defaults to quorvel-sim-gui.
  sent->set_name(valueOr(flags, "--name", "quorvel-sim-gui"));
  if (command == "refresh") {
    sent->set_operation("refresh");
  } else {
    // add-organization is the only other command main lets through, and it needs both values.
    if (!flags.values.contains("--token") || !flags.values.contains("--org")) {
      return usageError("add-organization needs --token and --org");
    }
    // ordered_json keeps Token before OrgSubdomain in the payload.
    nlohmann::ordered_json payload;
    payload["Token"] = flags.values.at("--token");
    payload["OrgSubdomain"] = flags.values.at("--org");
    sent->set_operation("add_organization");
    sent->set_payload(payload.dump());
  }

  const std::string socket = valueOr(flags, "--tray-socket", gui::ProcessEndpoints().TrayServerUnixSocketFile);
  auto stub = protos::Tray::NewStub(grpc::CreateChannel(gui::Target(socket), grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  // A 10 s deadline keeps a missing or stuck tray from blocking the command.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  protos::ActionResponse response;
  grpc::Status status = stub->Action(&context, request, &response);
  // Any RPC failure, a missed deadline included, exits 1 with the gRPC code and message on stderr.
  if (!status.ok()) {
    std::fprintf(stderr, "quorvel-sim-gui: action failed: code %d: %s\n", static_cast<int>(status.error_code()),
                 status.error_message().c_str());
    return 1;
  }
  // Success prints the tray's status as JSON on stdout and exits 0.
  std::printf("%s\n", nlohmann::json{{"status", response.status()}}.dump().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // --help or -h anywhere on the line wins over everything else.
  if (std::find(args.begin(), args.end(), "--help") != args.end() ||
      std::find(args.begin(), args.end(), "-h") != args.end()) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  // Before any thread exists, so that every thread inherits the mask and sigwait gets them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before serve starts its signal thread, so every thread inherits the mask and only
  // sigwait receives them instead of the default action ending the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::string problem;
  // No arguments, a leading flag or "serve" all mean serve; the word "serve" itself is dropped
  // before flags are parsed.
  if (args.empty() || args[0].starts_with("--") || args[0] == "serve") {
    if (!args.empty() && args[0] == "serve") args.erase(args.begin());
    auto flags = parseFlags(args, {"--socket"}, {"--stay"}, problem);
    return flags ? serve(*flags) : usageError(problem);
  }
  if (args[0] == "action") {
    // action needs its subcommand word; only the arguments after it are parsed as flags.
    if (args.size() < 2) return usageError("action needs refresh or add-organization");
    const std::string command = args[1];
    if (command != "refresh" && command != "add-organization") return usageError("unknown action: " + command);
    auto flags =
        parseFlags({args.begin() + 2, args.end()}, {"--name", "--tray-socket", "--token", "--org"}, {}, problem);
    return flags ? action(command, *flags) : usageError(problem);
  }
  // Any other first word is a usage error with exit status 2.
  return usageError("unknown command: " + args[0]);
}
