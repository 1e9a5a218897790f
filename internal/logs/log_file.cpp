#include "internal/logs/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quorvel::logs {
namespace {

// An open descriptor, closed unless handed on.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

Result<OwnedFile> OpenLogFile(const std::string& path) {
  const auto failed = [&](std::string_view why) { return Fail("open " + path + ": " + std::string(why)); };
  // Non-blocking so that a FIFO without a reader fails at once (and one with a reader is refused
  // below); no link is followed.
  Descriptor fd(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
  if (fd.Get() < 0) return failed(std::strerror(errno));
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) return failed(std::strerror(errno));
  if (!S_ISREG(status.st_mode)) return failed("not a regular file");
  if (status.st_uid != ::geteuid()) return failed("owned by another user");
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return failed(std::strerror(errno));
  std::FILE* file = ::fdopen(fd.Get(), "a");
  if (file == nullptr) return failed(std::strerror(errno));
  fd.Release();
  return OwnedFile(file);
}

}  // namespace quorvel::logs
