#pragma once

// Test helpers: the endpoints in a test's temporary folder and a GUI service that records what it receives.

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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

}  // namespace quorvel::gui::test
