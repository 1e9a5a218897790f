/*
 * Runs the tray's gRPC server on a socket the tray listens on itself. ListenWhenFree waits with
 * doubling pauses until no other user holds the socket path; ServeTray then builds a server with
 * no listening port, a thread quota and one or two pollers, and hands it to ServeAccepted, which
 * admits same-user connections until the stop. Afterwards the listener is closed, the socket file
 * goes only after a clean stop, and running calls get one second before shutdown. StartTrayServer
 * runs this on a jthread, guarded, and then flushes error reports.
 */
#include "internal/gui/serve_tray.h"

#include <grpcpp/resource_quota.h>
#include <grpcpp/server_builder.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "internal/gui/owner_server.h"
#include "internal/gui/tray_listener.h"
#include "internal/gui/tray_server.h"
#include "lib/errorreport/guard.h"
#include "lib/errorreport/report.h"

namespace quorvel::gui {

namespace {

constexpr auto kReportFlushTimeout = std::chrono::seconds(2);
// Calls still running at a stop get this long to finish.
constexpr auto kShutdownGrace = std::chrono::seconds(1);

// False when `stop` came first.
bool Pause(std::stop_token stop, std::chrono::milliseconds duration) {
  // The predicate never holds, so the wait ends only when the duration passes or the stop is
  // requested, which this stop-token overload of wait_for wakes on.
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

// The listener, once the socket's path is free of other users; nullopt after a logged failure or
// a stop.
std::optional<UnixListener> ListenWhenFree(logs::Logger& logger, const Endpoints& endpoints,
                                           const ServeOptions& options, std::stop_token stop) {
  const ListenOptions who{.owner = options.owner};
  std::chrono::milliseconds pause = options.firstRetry;
  bool told = false;
  for (;;) {
    // A path found held by the check, or reported held by the listen attempt itself, leads to the
    // same pause and retry; any other listen failure ends the task.
    std::optional<Error> held = HeldByAnotherUser(endpoints, who);
    if (!held) {
      auto listener = ListenTrayServer(logger, endpoints, who);
      if (listener) return std::move(*listener);
      if (!listener.error().Is(kHeldByAnotherUser)) {
        logger.Error("failed to listen to network address", {logs::Err(listener.error())});
        return std::nullopt;
      }
      held = listener.error();
    }
    // std::exchange returns the old value, so only the first held look is logged and later ones
    // stay silent.
    if (!std::exchange(told, true)) {
      logger.Error("failed to listen to network address",
                   {logs::Err(*held), logs::String("retry", "until the path is free")});
    }
    if (options.on_held) options.on_held();
    if (!Pause(stop, pause)) return std::nullopt;
    // With the defaults the pauses run 500, 1000, 2000, 4000, 8000 ms and then 10000 ms for every
    // later look.
    pause = std::min(pause * 2, options.longestRetry);
  }
}

}  // namespace

void ServeTray(logs::Logger& logger, const versions::Manager* versions, TrayRequests& tray, std::stop_token stop,
               const Endpoints& endpoints, const ServeOptions& options) {
  std::optional<UnixListener> listener = ListenWhenFree(logger, endpoints, options, stop);
  if (!listener) return;

  // Declared before the server, so it is destroyed after the server that calls into it.
  TrayServer service(versions, tray, options.service);
  grpc::ResourceQuota quota("tray-server");
  quota.SetMaxThreads(options.max_threads);
  grpc::ServerBuilder builder;
  builder.SetResourceQuota(quota);
  // One completion queue with one to two pollers; the pollers count against the thread limit set
  // above.
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::NUM_CQS, 1);
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MIN_POLLERS, 1);
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, 2);
  builder.RegisterService(&service);
  // No listening port: connections come from our own listener after the peer check.
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    logger.Error("failed to serve grpc requests in Tray app", {logs::Err(Error("failed to start grpc server"))});
    return;
  }

  logger.Info("serving grpc requests in Tray app");
  // Blocks here until the stop is requested or accepting fails.
  auto served = ServeAccepted(*server, *listener, logger, stop);
  if (!served) logger.Error("failed to serve grpc requests in Tray app", {logs::Err(served.error())});
  listener->Close();
  // A clean stop (the tray quitting) takes our socket file along; a failure leaves it as it was.
  if (served) listener->RemoveFileIfOurs();
  // Calls still running get until the deadline and are then cancelled; Wait returns once the
  // server has fully stopped.
  server->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
  server->Wait();
}

std::jthread StartTrayServer(logs::Logger& logger, const versions::Manager* versions, TrayRequests& tray) {
  // logger and tray are captured by reference and must outlive the thread; the jthread supplies
  // the stop token, and destroying it requests the stop and joins.
  return std::jthread([&logger, versions, &tray](std::stop_token stop) {
    errorreport::RunGuarded("tray server", [&] { ServeTray(logger, versions, tray, stop); });
    // Runs after ServeTray ends in any way, waiting up to 2 seconds for pending reports.
    errorreport::Flush(kReportFlushTimeout);
  });
}

}  // namespace quorvel::gui
