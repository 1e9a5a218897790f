#pragma once

// The tray's own gRPC service, called by the GUI process. It turns actions into events on the
// tray's event bus and answers at once; what the events cause happens on the bus's tasks.

#include <grpcpp/server_context.h>
#include <grpcpp/support/sync_stream.h>

#include "internal/eventbus/eventbus.h"
#include "internal/protos/tray.grpc.pb.h"

namespace quorvel::versions {
class Manager;
}

namespace quorvel::ipc {

inline constexpr const char* kOperationRefresh = "refresh";
inline constexpr const char* kOperationAddOrganization = "add_organization";
inline constexpr const char* kStatusOK = "ok";

class TrayServer final : public protos::Tray::Service {
 public:
  // `versions` may be nullptr: no handler consults it.
  TrayServer(const versions::Manager* versions, eventbus::EventBus& bus) : versions_(versions), bus_(bus) {}

  grpc::Status Action(grpc::ServerContext* context, const protos::ActionRequest* request,
                      protos::ActionResponse* response) override;
  grpc::Status Publish(grpc::ServerContext* context, const protos::Message* request,
                       protos::Message* response) override;
  grpc::Status Subscribe(grpc::ServerContext* context, const protos::Event* request,
                         grpc::ServerWriter<protos::Message>* writer) override;

 private:
  [[maybe_unused]] const versions::Manager* versions_;
  eventbus::EventBus& bus_;
};

}  // namespace quorvel::ipc
