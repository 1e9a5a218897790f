/*
 * Serves the tray's gRPC service to the GUI process over a listener the tray opens itself.
 * ServeTray listens, builds a server with no port, and hands it accepted connections until stop is
 * requested or serving fails. It then closes the listener, shuts the server down and waits for it.
 * StartTrayServer runs this on its own jthread under an error-report guard, then flushes reports.
 */
#include "internal/ipc/serve_tray.h"

#include <grpcpp/server_builder.h>

#include <chrono>

#include "internal/ipc/owner_server.h"
#include "internal/ipc/tray_listener.h"
#include "internal/ipc/tray_server.h"
#include "lib/errorreport/guard.h"
#include "lib/errorreport/report.h"

namespace quorvel::ipc {

namespace {

// Bounds how long the server thread can delay its own end while reports are sent.
constexpr auto kReportFlushTimeout = std::chrono::seconds(2);

}  // namespace

void ServeTray(logs::Logger& logger, const versions::Manager* versions, eventbus::EventBus& bus,
               std::stop_token stop, const Endpoints& endpoints) {
  // Nothing else exists yet at this point, so a failed listen needs no cleanup beyond returning.
  auto listener = ListenTrayServer(logger, endpoints);
  if (!listener) {
    logger.Error("failed to listen to network address", {logs::Err(listener.error())});
    return;
  }

  TrayServer service(versions, bus);
  grpc::ServerBuilder builder;
  builder.RegisterService(&service);
  // No listening port: connections come from our own listener after the peer check.
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    logger.Error("failed to serve grpc requests in Tray app", {logs::Err(Error("failed to start grpc server"))});
    return;
  }

  logger.Info("serving grpc requests in Tray app");
  auto served = ServeAccepted(*server, *listener, logger, stop);
  if (!served) logger.Error("failed to serve grpc requests in Tray app", {logs::Err(served.error())});
  // The listener closes first so no new connections arrive. Shutdown and Wait then finish the
  // calls already in flight.
  listener->Close();
  server->Shutdown();
  server->Wait();
}

std::jthread StartTrayServer(logs::Logger& logger, const versions::Manager* versions, eventbus::EventBus& bus) {
  // The logger and bus are captured by reference. Flush runs after the guarded call returns,
  // whether it ended normally or through a reported failure.
  return std::jthread([&logger, versions, &bus](std::stop_token stop) {
    errorreport::RunGuarded("tray server", [&] { ServeTray(logger, versions, bus, stop); });
    errorreport::Flush(kReportFlushTimeout);
  });
}

}  // namespace quorvel::ipc
