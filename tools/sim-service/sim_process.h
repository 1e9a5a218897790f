#pragma once

// Runs quorvel-sim-service as a child process on a socket in a private temporary directory, for
// tests and benchmarks. The destructor stops it and removes the directory.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/error.h"

namespace quorvel::simservice {

class SimProcess {
 public:
  // Starts `binary` with `--socket <tmp>/quorvel.sock` plus `args`, and waits until it accepts
  // connections (up to 20 s).
  static Result<std::unique_ptr<SimProcess>> Start(const std::string& binary,
                                                   const std::vector<std::string>& args = {});

  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  ~SimProcess();

  const std::string& SocketPath() const { return socket_path_; }

 private:
  SimProcess(pid_t pid, std::filesystem::path dir, std::string socket_path)
      : pid_(pid), dir_(std::move(dir)), socket_path_(std::move(socket_path)) {}

  pid_t pid_;
  std::filesystem::path dir_;
  std::string socket_path_;
};

}  // namespace quorvel::simservice
