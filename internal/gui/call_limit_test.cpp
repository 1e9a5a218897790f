// The tray server under a flood of callers over real gRPC: its threads stay bounded, the calls it
// cannot take are refused with RESOURCE_EXHAUSTED, and it answers again once the flood is over.

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "internal/gui/proto/tray.grpc.pb.h"
#include "internal/gui/serve_tray.h"
#include "internal/gui/test_support.h"
#include "internal/gui/testing/fake_tray_requests.h"
#include "internal/logs/recording_logger.h"
#include "lib/testsupport/eventually.h"

namespace quorvel::gui {
namespace {

using ::quorvel::test::Eventually;
using ::quorvel::test::TempDir;
using test::EndpointsIn;

// Counts the entries of /proc/self/task, one for each thread of this process on Linux.
int ThreadsOfThisProcess() {
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<int>(std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks)));
}

// Admitted calls wait here until released.
class Gate {
 public:
  void Hold() {
    std::unique_lock lock(mu_);
    ++held_;
    opened_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    opened_.notify_all();
  }
  int Held() {
    std::lock_guard lock(mu_);
    return held_;
  }

 private:
  std::mutex mu_;
  std::condition_variable opened_;
  bool open_ = false;
  int held_ = 0;
};

// One caller per connection, all at once, without a thread each on this side.
class Flood {
 public:
  // Each caller gets its own channel with a local subchannel pool, so gRPC does not share one
  // connection among them. Each starts an async Action whose completion lands on the single queue,
  // tagged with its Call.
  Flood(const std::string& socket, int callers) {
    for (int i = 0; i < callers; ++i) {
      grpc::ChannelArguments args;
      args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);  // a connection of its own
      auto call = std::make_unique<Call>();
      call->stub = protos::Tray::NewStub(
          grpc::CreateCustomChannel("unix://" + socket, grpc::InsecureChannelCredentials(), args));
      call->context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
      call->reader = call->stub->AsyncAction(&call->context, protos::ActionRequest(), &queue_);
      call->reader->Finish(&call->response, &call->status, call.get());
      calls_.push_back(std::move(call));
    }
    // A single drain thread counts the finished calls and their status codes, so 200 callers need
    // no client thread each.
    drain_ = std::thread([this] {
      void* tag = nullptr;
      bool ok = false;
      while (queue_.Next(&tag, &ok)) {
        std::lock_guard lock(mu_);
        ++finished_;
        ++codes_[static_cast<Call*>(tag)->status.error_code()];
      }
    });
  }
  ~Flood() {
    // Shutting down the queue lets Next return false once it is drained, which ends the drain
    // thread before the join returns.
    queue_.Shutdown();
    drain_.join();
  }
  int Finished() {
    std::lock_guard lock(mu_);
    return finished_;
  }
  std::map<grpc::StatusCode, int> Codes() {
    std::lock_guard lock(mu_);
    return codes_;
  }

 private:
  struct Call {
    std::unique_ptr<protos::Tray::Stub> stub;
    grpc::ClientContext context;
    protos::ActionResponse response;
    grpc::Status status;
    std::unique_ptr<grpc::ClientAsyncResponseReader<protos::ActionResponse>> reader;
  };
  grpc::CompletionQueue queue_;
  std::vector<std::unique_ptr<Call>> calls_;
  std::thread drain_;
  std::mutex mu_;
  int finished_ = 0;
  std::map<grpc::StatusCode, int> codes_;
};

TEST(ServeTray, AFloodOfCallersGetsBoundedThreadsAndRefusalsNotAThreadEach) {
  constexpr int kCallers = 200;
  TempDir dir;
  logs::RecordingLogger logger;
  fakes::FakeTrayRequests tray;
  Gate gate;
  ServeOptions options;
  // Every admitted Action blocks in the gate, so the server's call slots stay full while the rest
  // of the flood arrives.
  options.service.on_action = [&gate] { gate.Hold(); };
  std::jthread server([&](std::stop_token stop) { ServeTray(logger, nullptr, tray, stop, EndpointsIn(dir), options); });
  // The baseline thread count is taken only after the server logs that it is serving, so its
  // startup threads are included.
  ASSERT_TRUE(Eventually([&] { return logger.Contains("serving grpc requests in Tray app"); }));
  const int before = ThreadsOfThisProcess();

  int most = before;
  {
    Flood flood(EndpointsIn(dir).TrayServerUnixSocketFile, kCallers);
    // Expects exactly max_calls held and every other caller answered; with max_calls of 10, that
    // means 10 held and 190 finished.
    const int admitted = options.service.max_calls;
    ASSERT_TRUE(Eventually([&] {
      // The highest thread count seen while waiting is the peak that is checked against
      // max_threads.
      most = std::max(most, ThreadsOfThisProcess());
      return gate.Held() == admitted && flood.Finished() == kCallers - admitted;
    })) << gate.Held()
        << " held, " << flood.Finished() << " answered";
    // The refused calls, and only they, end with RESOURCE_EXHAUSTED.
    EXPECT_EQ(flood.Codes(),
              (std::map<grpc::StatusCode, int>{{grpc::StatusCode::RESOURCE_EXHAUSTED, kCallers - admitted}}));
    std::cout << "threads: " << before << " before, at most " << most << " with " << kCallers << " callers\n";
    EXPECT_LE(most - before, options.max_threads) << "the server's threads grew with its callers";

    // Opening the gate lets the held calls finish with OK.
    gate.Open();
    ASSERT_TRUE(Eventually([&] { return flood.Finished() == kCallers; }));
    EXPECT_EQ(flood.Codes()[grpc::StatusCode::OK], admitted);
  }

  // A fresh call made after the Flood is destroyed must succeed, which shows the server answers
  // again after the flood.
  auto stub = protos::Tray::NewStub(
      grpc::CreateChannel("unix://" + EndpointsIn(dir).TrayServerUnixSocketFile, grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + test::kPatience);
  protos::ActionResponse response;
  EXPECT_TRUE(stub->Action(&context, protos::ActionRequest(), &response).ok()) << "no answer after the flood";
}

}  // namespace
}  // namespace quorvel::gui
