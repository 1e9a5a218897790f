#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace quorvel::gui {

// A failed system call as an error value: "<op> <path>: <reason>", e.g. "remove /tmp/x: permission denied".
inline Error SysError(std::string_view op, std::string_view path, int error_number) {
  std::string reason = std::strerror(error_number);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  std::string message(op);
  if (!path.empty()) message += " " + std::string(path);
  return Error(message + ": " + reason);
}

}  // namespace quorvel::gui
