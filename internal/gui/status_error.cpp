/*
 * Names gRPC status codes for logs and turns a status into an Error that reads "rpc error: code =
 * <name> desc = <text>" and carries the numeric code.
 */
#include "internal/gui/status_error.h"

#include <array>
#include <string>

namespace quorvel::gui {

std::string CodeName(int code) {
  static constexpr std::array<std::string_view, 17> kNames = {
      "OK",       "Canceled",        "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",   "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",      "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated",
  };
  // Codes 0 to 16 pick their name, e.g. 14 gives "Unavailable"; any other value, such as 20, gives
  // "Code(20)".
  if (code >= 0 && static_cast<std::size_t>(code) < kNames.size())
    return std::string(kNames[static_cast<std::size_t>(code)]);
  return "Code(" + std::to_string(code) + ")";
}

Error StatusError(grpc::StatusCode code, std::string_view description) {
  // The code is passed to CodeName as an int and kept on the error as its GrpcCode.
  return Error("rpc error: code = " + CodeName(code) + " desc = " + std::string(description), GrpcCode(code));
}

Error StatusError(const grpc::Status& status) { return StatusError(status.error_code(), status.error_message()); }

}  // namespace quorvel::gui
