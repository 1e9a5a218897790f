#include "internal/gui/unix_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "internal/gui/sys_error.h"

namespace quorvel::gui {

namespace {

constexpr mode_t kOwnerOnly = 0600;
constexpr int kBacklog = 64;

}  // namespace

UnixListener::UnixListener(UnixListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      device_(std::exchange(other.device_, 0)),
      inode_(std::exchange(other.inode_, 0)) {}

UnixListener& UnixListener::operator=(UnixListener&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    device_ = std::exchange(other.device_, 0);
    inode_ = std::exchange(other.inode_, 0);
  }
  return *this;
}

void UnixListener::Close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void UnixListener::RemoveFileIfOurs() const {
  if (inode_ == 0 || path_.empty()) return;
  struct stat status {};
  if (::lstat(path_.c_str(), &status) != 0) return;
  if (status.st_dev == device_ && status.st_ino == inode_ && S_ISSOCK(status.st_mode)) ::unlink(path_.c_str());
}

Result<UnixListener> ListenOwnerOnly(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return Fail("listen unix " + path + ": invalid socket path length");
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  UnixListener listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), path);
  if (listener.Fd() < 0) return std::unexpected(SysError("socket", "", errno));

  // Linux creates the socket file with the socket's own mode (less the umask), so setting it
  // first makes the file owner-only from its first moment.
  if (::fchmod(listener.Fd(), kOwnerOnly) != 0) return std::unexpected(SysError("chmod socket", path, errno));
  if (::bind(listener.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(SysError("listen unix", path, errno));
  }
  // Belt and braces for kernels that ignore the socket's mode at bind; connections are also
  // checked one by one, so a short window here gives nobody access.
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::unexpected(SysError("stat", path, errno));
  listener.SetFileIdentity(status.st_dev, status.st_ino);
  if ((status.st_mode & 07777) != kOwnerOnly && ::chmod(path.c_str(), kOwnerOnly) != 0) {
    return std::unexpected(SysError("chmod", path, errno));
  }
  if (::listen(listener.Fd(), kBacklog) != 0) return std::unexpected(SysError("listen unix", path, errno));
  return listener;
}

Status RemoveStaleFile(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT) return {};
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  int error_number = errno;
  // An empty directory in the way goes too; when that fails as well, its reason is the real one
  // unless the path was no directory at all.
  if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return {};
  if (errno != ENOTDIR) error_number = errno;
  return Fail("failed to clean up file [" + path + "]", SysError("remove", path, error_number));
}

}  // namespace quorvel::gui
