#pragma once

// Test helpers: the endpoints in a test's temporary folder, a GUI service that records what it receives, and
// a recorder of event-bus events that waits with a bound.

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/eventbus/eventbus.h"
#include "internal/gui/paths.h"
#include "internal/gui/proto/gui.grpc.pb.h"
#include "lib/testsupport/temp_dir.h"

namespace quorvel::gui::test {

inline constexpr auto kPatience = std::chrono::seconds(10);  // only proves that nothing hung

// The tray's endpoints with `dir` as their TMPDIR.
inline Endpoints EndpointsIn(const ::quorvel::test::TempDir& dir) { return EndpointsFor(dir.Path().string()); }

// Serves protos.GUI on a Unix socket and keeps every request and the user agent it came with.
class RecordingGUI final : public protos::GUI::Service {
 public:
  explicit RecordingGUI(const std::string& socket_path) {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + socket_path, grpc::InsecureServerCredentials());
    // Keep-alive pings of any frequency are welcome: tests ping far more often than the tray.
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 0);
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
    builder.RegisterService(this);
    server_ = builder.BuildAndStart();
  }
  ~RecordingGUI() override {
    if (server_) server_->Shutdown();
  }
  bool Serving() const { return server_ != nullptr; }

  grpc::Status Open(grpc::ServerContext* context, const protos::OpenRequest* request,
                    protos::OpenResponse* response) override {
    record(context);
    std::lock_guard lock(mutex_);
    opens_.push_back(*request);
    response->set_ok(true);
    return grpc::Status::OK;
  }
  grpc::Status Close(grpc::ServerContext* context, const google::protobuf::Empty*, google::protobuf::Empty*) override {
    record(context);
    std::lock_guard lock(mutex_);
    ++closes_;
    return grpc::Status::OK;
  }
  grpc::Status Quit(grpc::ServerContext* context, const protos::QuitRequest* request,
                    protos::QuitResponse* response) override {
    record(context);
    std::lock_guard lock(mutex_);
    quits_.push_back(*request);
    response->set_ok(true);
    return grpc::Status::OK;
  }

  std::vector<protos::OpenRequest> Opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
  }
  int Closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
  }
  std::vector<protos::QuitRequest> Quits() const {
    std::lock_guard lock(mutex_);
    return quits_;
  }
  std::vector<std::string> UserAgents() const {
    std::lock_guard lock(mutex_);
    return user_agents_;
  }

 private:
  void record(grpc::ServerContext* context) {
    std::lock_guard lock(mutex_);
    const auto& metadata = context->client_metadata();
    auto found = metadata.find("user-agent");
    user_agents_.emplace_back(found == metadata.end() ? "" : std::string(found->second.data(), found->second.size()));
  }

  mutable std::mutex mutex_;
  std::vector<protos::OpenRequest> opens_;
  int closes_ = 0;
  std::vector<protos::QuitRequest> quits_;
  std::vector<std::string> user_agents_;
  std::unique_ptr<grpc::Server> server_;
};

// What reached the subscribers of an event bus, in arrival order.
struct SeenEvent {
  std::string type;
  std::string name;
  bool has_payload = false;
  std::string payload;  // when the payload is text
};

// Handlers hold the recorder's state, not the recorder, since the bus's tasks may outlive a test.
class EventRecorder {
 public:
  void SubscribeTo(eventbus::EventBus& bus, const std::vector<eventbus::EventType>& types) {
    for (const auto& type : types) {
      bus.Subscribe(type, [state = state_](eventbus::Event event) {
        SeenEvent seen{.type = event.Type, .name = event.Name, .has_payload = event.Payload.has_value(), .payload = {}};
        if (const auto* text = std::any_cast<std::string>(&event.Payload)) seen.payload = *text;
        std::lock_guard lock(state->mutex);
        state->events.push_back(std::move(seen));
        state->changed.notify_all();
      });
    }
  }

  // Waits until an event named `name` arrived; false when it did not within the bound.
  bool WaitForName(const std::string& name) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, kPatience, [&] {
      for (const auto& e : state_->events) {
        if (e.name == name) return true;
      }
      return false;
    });
  }

  std::vector<SeenEvent> Events() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SeenEvent> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quorvel::gui::test
