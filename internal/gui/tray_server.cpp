#include "internal/gui/tray_server.h"

#include "lib/plainlog/plainlog.h"

namespace quorvel::gui {

namespace {

grpc::Status TooManyCalls() { return {grpc::StatusCode::RESOURCE_EXHAUSTED, "too many calls at once"}; }

}  // namespace

grpc::Status TrayServer::Action(grpc::ServerContext*, const protos::ActionRequest* request,
                                protos::ActionResponse* response) {
  const CallLimit::Slot slot(limit_);
  if (!slot) return TooManyCalls();
  if (on_action_) on_action_();
  // An absent action reads as empty fields: logged, nothing asked of the tray.
  const protos::Action& action = request->action();
  plainlog::Print("received action " + action.operation());

  if (action.operation() == kOperationRefresh) {
    tray_.RefreshResources();
  } else if (action.operation() == kOperationAddOrganization) {
    // Passed on as text; the tray decodes it and reports what it cannot read.
    tray_.AddOrganization(action.payload());
  }

  response->set_status(kStatusOK);
  return grpc::Status::OK;
}

grpc::Status TrayServer::Publish(grpc::ServerContext*, const protos::Message*, protos::Message*) {
  const CallLimit::Slot slot(limit_);
  if (!slot) return TooManyCalls();
  return {grpc::StatusCode::UNIMPLEMENTED, "method Publish not implemented"};
}

grpc::Status TrayServer::Subscribe(grpc::ServerContext*, const protos::Event*, grpc::ServerWriter<protos::Message>*) {
  const CallLimit::Slot slot(limit_);
  if (!slot) return TooManyCalls();
  return {grpc::StatusCode::UNIMPLEMENTED, "method Subscribe not implemented"};
}

}  // namespace quorvel::gui
