#pragma once

// gRPC statuses as our error values: "rpc error: code = Unavailable desc = ...", with the numeric
// code kept as the error's GrpcCode.

#include <grpcpp/support/status.h>

#include <string_view>

#include "lib/errors/error.h"

namespace quorvel::gui {

// The code's name as logs show it: "OK", "Canceled", "Unavailable", ...; "Code(<n>)" when unknown.
std::string CodeName(int code);

Error StatusError(const grpc::Status& status);

// An error shaped like a gRPC failure, for calls that could not be made at all.
Error StatusError(grpc::StatusCode code, std::string_view description);

}  // namespace quorvel::gui
