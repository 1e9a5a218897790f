#pragma once

// A stand-in for the desktop GUI process: serves protos.GUI, writes each request as one JSON line
// on its output, and answers ok.

#include <cstdio>
#include <mutex>
#include <stop_token>
#include <string>

#include "internal/gui/proto/gui.grpc.pb.h"

namespace quorvel::simgui {

// The JSON line for one request: {"method": ..., then the request's fields by their JSON names}.
std::string RequestLine(std::string_view method, const google::protobuf::Message& request);

class GUIPrinter final : public protos::GUI::Service {
 public:
  // `quit` is requested after a Quit request was answered, unless `stay` is set.
  GUIPrinter(std::FILE* out, std::stop_source quit, bool stay) : out_(out), quit_(std::move(quit)), stay_(stay) {}

  grpc::Status Publish(grpc::ServerContext*, const protos::Message* request, protos::Message* response) override;
  grpc::Status Subscribe(grpc::ServerContext*, const protos::Event* request,
                         grpc::ServerWriter<protos::Message>* writer) override;
  grpc::Status Quit(grpc::ServerContext*, const protos::QuitRequest* request, protos::QuitResponse* response) override;
  grpc::Status Open(grpc::ServerContext*, const protos::OpenRequest* request, protos::OpenResponse* response) override;
  grpc::Status Close(grpc::ServerContext*, const google::protobuf::Empty* request,
                     google::protobuf::Empty* response) override;

 private:
  void print(std::string_view method, const google::protobuf::Message& request);

  std::mutex mutex_;  // one line at a time
  std::FILE* out_;
  std::stop_source quit_;
  bool stay_;
};

}  // namespace quorvel::simgui
