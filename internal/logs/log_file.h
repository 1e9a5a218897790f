#pragma once

// The log file, opened for appending with care: whatever stands at its path must not stall the
// start (a FIFO would block the open until someone reads it) or redirect the lines (a link would
// append them to its target). Only a regular file owned by this user is used.

#include <cstdio>
#include <memory>
#include <string>

#include "lib/errors/error.h"

namespace quorvel::logs {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` for appending, creating it with mode 0666 (less the umask) when missing. Fails on
// a link, a FIFO, a device or a file of another user: "open <path>: <reason>".
Result<OwnedFile> OpenLogFile(const std::string& path);

}  // namespace quorvel::logs
