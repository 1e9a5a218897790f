/*
 * Sends the GUI a Quit request carrying a fixed reason and logs what came back.
 */
#include "internal/gui/quit_gui.h"

#include <grpcpp/support/status_code_enum.h>

#include "internal/gui/status_error.h"

namespace quorvel::gui {

void QuitGUI(GUIClient& client, logs::Logger& logger) {
  protos::QuitRequest request;
  request.set_reason(kQuitReason);
  auto response = client.Quit(request);
  if (!response) {
    const Code code = response.error().GetCode();
    // A GUI that is gone ends here with an info line and no reply line.
    if (code == GrpcCode(grpc::StatusCode::UNAVAILABLE) || code == GrpcCode(grpc::StatusCode::CANCELLED)) {
      logger.Info("gui client is closed or unavailable", {logs::String("code", CodeName(code.value))});
      return;
    }
    logger.Error("failed to quit gui", {logs::Err(response.error())});
  }
  // After any other failure this line still runs, logging an empty reply.
  logger.Info("response", {logs::String("response", response ? response->ShortDebugString() : "")});
}

}  // namespace quorvel::gui
