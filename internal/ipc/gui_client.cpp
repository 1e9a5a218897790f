/*
 * Builds the client side of the GUI gRPC service: NewGuiClientConnection takes a dial result,
 * keeps the connection if dialing worked, and picks a client to go with it. With a live connection
 * each of the four methods forwards to the generated stub through one templated unary call that
 * turns a non-OK status into an error; without one, every method fails at once with UNAVAILABLE,
 * so callers get an object to call either way.
 */
#include <grpcpp/client_context.h>

#include "internal/ipc/gui_client_connection.h"
#include "internal/ipc/status_error.h"
#include "internal/protos/gui.grpc.pb.h"

namespace quorvel::ipc {

namespace {

class grpcGUIClient final : public GUIClient {
 public:
  explicit grpcGUIClient(const Connection& connection) : stub_(protos::GUI::NewStub(connection)) {}

  Result<protos::OpenResponse> Open(const protos::OpenRequest& request) override {
    return call(request, &protos::GUI::Stub::Open);
  }
  Result<google::protobuf::Empty> Close(const google::protobuf::Empty& request) override {
    return call(request, &protos::GUI::Stub::Close);
  }
  Result<protos::QuitResponse> Quit(const protos::QuitRequest& request) override {
    return call(request, &protos::GUI::Stub::Quit);
  }
  Result<protos::Message> Publish(const protos::Message& request) override {
    return call(request, &protos::GUI::Stub::Publish);
  }

 private:
  // One unary call with a fresh context: no deadline, no metadata of our own.
  template <class Request, class Response>
  Result<Response> call(const Request& request,
                        grpc::Status (protos::GUI::Stub::*method)(grpc::ClientContext*, const Request&, Response*)) {
    grpc::ClientContext context;
    Response response;
    // Blocking call through a pointer to the stub's method, which lets all four RPCs share this
    // code; the context lives only for this call.
    grpc::Status status = ((*stub_).*method)(&context, request, &response);
    if (!status.ok()) return std::unexpected(StatusError(status));
    return response;
  }

  std::unique_ptr<protos::GUI::Stub> stub_;
};

// Stands in when there is no connection at all, so that callers get an error to log.
class disconnectedGUIClient final : public GUIClient {
 public:
  Result<protos::OpenResponse> Open(const protos::OpenRequest&) override { return fail(); }
  Result<google::protobuf::Empty> Close(const google::protobuf::Empty&) override { return fail(); }
  Result<protos::QuitResponse> Quit(const protos::QuitRequest&) override { return fail(); }
  Result<protos::Message> Publish(const protos::Message&) override { return fail(); }

 private:
  static std::unexpected<Error> fail() {
    return std::unexpected(StatusError(grpc::StatusCode::UNAVAILABLE, "no connection to the GUI process"));
  }
};

}  // namespace

std::shared_ptr<GUIClient> NewGUIClient(Connection connection) {
  if (!connection) return std::make_shared<disconnectedGUIClient>();
  return std::make_shared<grpcGUIClient>(connection);
}

GuiClientConnection NewGuiClientConnection(const Result<Connection>& dialed) {
  // A failed dial's error is dropped here; Conn becomes null and the client reports UNAVAILABLE on
  // every call.
  Connection connection = dialed ? *dialed : nullptr;
  return {.Conn = connection, .Client = NewGUIClient(connection)};
}

}  // namespace quorvel::ipc
