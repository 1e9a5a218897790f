/*
 * Turns each protos.GUI call into one JSON line on the output and answers it as success.
 * RequestLine builds the line with "method" first and then the request's fields in protobuf JSON
 * form. print writes that line under the mutex and flushes at once, so concurrent calls never
 * interleave lines. Quit also requests the shared stop source unless the printer was told to stay.
 */
#include "tools/sim-gui/gui_printer.h"

#include <google/protobuf/util/json_util.h>

#include <nlohmann/json.hpp>

namespace quorvel::simgui {

std::string RequestLine(std::string_view method, const google::protobuf::Message& request) {
  google::protobuf::util::JsonPrintOptions options;
  options.always_print_primitive_fields = true;  // empty texts show as "", so every line has every key
  std::string fields;
  nlohmann::ordered_json line;
  line["method"] = method;
  // If conversion fails the line carries only the method.
  if (google::protobuf::util::MessageToJsonString(request, &fields, options).ok()) {
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(fields);
    // ordered_json keeps method first and the fields in the order protobuf printed them.
    for (const auto& [key, value] : parsed.items()) line[key] = value;
  }
  // Protobuf's JSON printer leaves unset message fields out even with primitives forced, so an
  // Open without service metadata gets an explicit null to keep the key.
  if (const auto* open = dynamic_cast<const protos::OpenRequest*>(&request); open && !open->has_service_metadata()) {
    line["serviceMetadata"] = nullptr;
  }
  return line.dump();
}

void GUIPrinter::print(std::string_view method, const google::protobuf::Message& request) {
  // Built outside the lock; only the write and flush are serialized.
  const std::string line = RequestLine(method, request);
  std::lock_guard lock(mutex_);
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

grpc::Status GUIPrinter::Publish(grpc::ServerContext*, const protos::Message* request, protos::Message* response) {
  print("Publish", *request);
  // Publish echoes the value back.
  response->set_value(request->value());
  return grpc::Status::OK;
}

grpc::Status GUIPrinter::Subscribe(grpc::ServerContext*, const protos::Event* request,
                                   grpc::ServerWriter<protos::Message>*) {
  print("Subscribe", *request);
  // Subscribe writes nothing to the stream and ends it at once.
  return grpc::Status::OK;
}

grpc::Status GUIPrinter::Quit(grpc::ServerContext*, const protos::QuitRequest* request,
                              protos::QuitResponse* response) {
  print("Quit", *request);
  response->set_ok(true);
  // The answer is already set; the stop request only tells the serve loop to wind down.
  if (!stay_) quit_.request_stop();
  return grpc::Status::OK;
}

grpc::Status GUIPrinter::Open(grpc::ServerContext*, const protos::OpenRequest* request,
                              protos::OpenResponse* response) {
  print("Open", *request);
  response->set_ok(true);
  return grpc::Status::OK;
}

grpc::Status GUIPrinter::Close(grpc::ServerContext*, const google::protobuf::Empty* request, google::protobuf::Empty*) {
  print("Close", *request);
  return grpc::Status::OK;
}

}  // namespace quorvel::simgui
