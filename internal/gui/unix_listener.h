#pragma once

// A listening Unix stream socket that only its owner can connect to.

#include <sys/types.h>

#include <string>

#include "lib/errors/error.h"

namespace quorvel::gui {

class UnixListener {
 public:
  UnixListener() = default;
  UnixListener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // The socket file this listener made, to tell it from one put there later.
  void SetFileIdentity(dev_t device, ino_t inode) {
    device_ = device;
    inode_ = inode;
  }
  UnixListener(UnixListener&& other) noexcept;
  UnixListener& operator=(UnixListener&& other) noexcept;
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;
  ~UnixListener() { Close(); }

  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  // Closes the socket; the file stays (the next listener removes it).
  void Close();
  // Removes the socket file if it is still the one this listener made: another process may have
  // taken the path since, and its socket is not ours to remove.
  void RemoveFileIfOurs() const;

 private:
  int fd_ = -1;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Binds a Unix stream socket at `path` and listens. The file is created with mode 0600 (the mode
// is set on the socket before bind, so no other user can ever open it) without touching the
// process's umask. Fails when `path` exists.
Result<UnixListener> ListenOwnerOnly(const std::string& path);

// Removes `path` (a file, or an empty directory) unless it does not exist. Fails with
// "failed to clean up file [<path>]: <cause>".
Status RemoveStaleFile(const std::string& path);

}  // namespace quorvel::gui
