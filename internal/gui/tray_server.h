#pragma once

// The tray's own gRPC service, called by the GUI process. It turns actions into the tray's
// requests and answers at once; what they cause happens on the tray's own threads.

#include <grpcpp/server_context.h>
#include <grpcpp/support/sync_stream.h>

#include <atomic>
#include <functional>

#include "internal/gui/proto/tray.grpc.pb.h"
#include "internal/gui/tray_requests.h"

namespace quorvel::versions {
class Manager;
}

namespace quorvel::gui {

inline constexpr const char* kOperationRefresh = "refresh";
inline constexpr const char* kOperationAddOrganization = "add_organization";
inline constexpr const char* kStatusOK = "ok";

// Calls in progress at once; those beyond the limit are refused, not queued: a flood of callers must
// not cost a thread each.
class CallLimit {
 public:
  explicit CallLimit(int max) : max_(max) {}
  // Holds one place while it lives; false when none was free.
  class Slot {
   public:
    explicit Slot(CallLimit& limit) : limit_(limit), taken_(limit.active_.fetch_add(1) < limit.max_) {}
    ~Slot() { limit_.active_.fetch_sub(1); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    explicit operator bool() const { return taken_; }

   private:
    CallLimit& limit_;
    bool taken_;
  };

 private:
  const int max_;
  std::atomic<int> active_{0};
};

struct TrayServerOptions {
  int max_calls = 4;
  // Runs first in every admitted Action call; tests hold calls here.
  std::function<void()> on_action = {};
};

class TrayServer final : public protos::Tray::Service {
 public:
  // `versions` may be nullptr: no handler consults it.
  TrayServer(const versions::Manager* versions, TrayRequests& tray, TrayServerOptions options = {})
      : versions_(versions), tray_(tray), limit_(options.max_calls), on_action_(std::move(options.on_action)) {}

  grpc::Status Action(grpc::ServerContext* context, const protos::ActionRequest* request,
                      protos::ActionResponse* response) override;
  grpc::Status Publish(grpc::ServerContext* context, const protos::Message* request,
                       protos::Message* response) override;
  grpc::Status Subscribe(grpc::ServerContext* context, const protos::Event* request,
                         grpc::ServerWriter<protos::Message>* writer) override;

 private:
  [[maybe_unused]] const versions::Manager* versions_;
  TrayRequests& tray_;
  CallLimit limit_;
  std::function<void()> on_action_;
};

}  // namespace quorvel::gui
