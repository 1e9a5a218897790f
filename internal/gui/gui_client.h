#pragma once

// The tray's client of the GUI process. Menus, launchers and the exit path hold it through this
// interface so that tests can put a fake in its place.

#include <google/protobuf/empty.pb.h>

#include "internal/gui/proto/gui.pb.h"
#include "lib/errors/error.h"

namespace quorvel::gui {

class GUIClient {
 public:
  virtual ~GUIClient() = default;
  // Each call has a deadline (see CallDeadlines), so a GUI that never answers costs one failed
  // request. A failure carries the gRPC status code as its GrpcCode and reads like
  // "rpc error: code = Unavailable desc = ...".
  virtual Result<protos::OpenResponse> Open(const protos::OpenRequest& request) = 0;
  virtual Result<google::protobuf::Empty> Close(const google::protobuf::Empty& request) = 0;
  virtual Result<protos::QuitResponse> Quit(const protos::QuitRequest& request) = 0;
  virtual Result<protos::Message> Publish(const protos::Message& request) = 0;
};

}  // namespace quorvel::gui
