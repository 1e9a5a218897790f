#include <grpcpp/client_context.h>

#include <chrono>

#include "internal/gui/gui_client_connection.h"
#include "internal/gui/status_error.h"
#include "internal/gui/proto/gui.grpc.pb.h"

namespace quorvel::gui {

namespace {

class grpcGUIClient final : public GUIClient {
 public:
  grpcGUIClient(Connection link, CallDeadlines deadlines) : link_(std::move(link)), deadlines_(deadlines) {}

  Result<protos::OpenResponse> Open(const protos::OpenRequest& request) override {
    return call(request, &protos::GUI::Stub::Open, deadlines_.open);
  }
  Result<google::protobuf::Empty> Close(const google::protobuf::Empty& request) override {
    return call(request, &protos::GUI::Stub::Close, deadlines_.close);
  }
  Result<protos::QuitResponse> Quit(const protos::QuitRequest& request) override {
    return call(request, &protos::GUI::Stub::Quit, deadlines_.quit);
  }
  Result<protos::Message> Publish(const protos::Message& request) override {
    return call(request, &protos::GUI::Stub::Publish, deadlines_.publish);
  }

 private:
  // One unary call with a fresh context: a deadline, no metadata of our own.
  template <class Request, class Response>
  Result<Response> call(const Request& request,
                        grpc::Status (protos::GUI::Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                        std::chrono::milliseconds timeout) {
    // This may connect. A connect failure is returned as it is, already carrying UNAVAILABLE.
    auto channel = link_->Channel();
    if (!channel) return std::unexpected(channel.error());
    // A new stub is made for each call, since the link may hand out a different channel after a
    // reconnect.
    auto stub = protos::GUI::NewStub(*channel);
    grpc::ClientContext context;
    // An absolute deadline: with the default CallDeadlines, a Quit started now gives up 3 seconds
    // later as DEADLINE_EXCEEDED.
    context.set_deadline(std::chrono::system_clock::now() + timeout);
    Response response;
    grpc::Status status = ((*stub).*method)(&context, request, &response);
    if (!status.ok()) {
      // Forget drops the channel only if it is still the link's current one, so the next call
      // connects anew. Other codes, such as DEADLINE_EXCEEDED, keep the channel.
      if (status.error_code() == grpc::StatusCode::UNAVAILABLE) link_->Forget(*channel);
      return std::unexpected(StatusError(status));
    }
    return response;
  }

  Connection link_;
  CallDeadlines deadlines_;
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

std::shared_ptr<GUIClient> NewGUIClient(Connection connection, CallDeadlines deadlines) {
  if (!connection) return std::make_shared<disconnectedGUIClient>();
  return std::make_shared<grpcGUIClient>(std::move(connection), deadlines);
}

GuiClientConnection NewGuiClientConnection(const Result<Connection>& dialed, CallDeadlines deadlines) {
  Connection connection = dialed ? *dialed : nullptr;
  return {.Conn = connection, .Client = NewGUIClient(connection, deadlines)};
}

}  // namespace quorvel::gui
