#include "internal/launch/clients/ca_cert.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace quorvel::launch::clients {
namespace {

constexpr auto kMaxAge = std::chrono::hours(24);

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

std::string temporaryFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string folder = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The UUID names a file in a shared folder: it must not be able to point anywhere else.
bool isPlainIdentifier(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool ownedRegularFile(const struct stat& status) { return S_ISREG(status.st_mode) && status.st_uid == ::geteuid(); }

bool isFresh(const struct stat& status) {
  auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(status.st_mtim.tv_sec));
  return std::chrono::system_clock::now() - modified < kMaxAge;
}

std::unexpected<Error> openFailure(const std::string& cause) {
  return Fail("failed to open file for CA certificate: " + cause);
}

std::unexpected<Error> writeFailure(int error_number) {
  return Fail(std::string("failed to write CA certificate PEM data to file: ") + std::strerror(error_number));
}

Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return writeFailure(errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::string> ensureCert(const service::OrgDetails& orgDetails) {
  if (!isPlainIdentifier(orgDetails.UUID)) {
    return Fail(orgDetails.UUID.empty() ? "organization details are not known" : "invalid organization id");
  }
  const std::string path = temporaryFolder() + "/" + orgDetails.UUID + "-ca.crt";
  const std::string foreign = path + " is not a regular file owned by this user";

  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!ownedRegularFile(existing)) return openFailure(foreign);
    if (isFresh(existing)) return path;
  }

  // O_NONBLOCK: a FIFO swapped in after the check must fail the open, not hang it.
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (file.Get() < 0) return openFailure(std::strerror(errno));
  struct stat opened {};
  if (::fstat(file.Get(), &opened) != 0) return openFailure(std::strerror(errno));
  if (!ownedRegularFile(opened)) return openFailure(foreign);
  // A hard link planted under this name would make the truncation below hit another of our files.
  if (opened.st_nlink != 1) return openFailure(path + " has more than one link");

  // Two launches for the same organization may write at once; each write must end up whole.
  if (::flock(file.Get(), LOCK_EX) != 0) return writeFailure(errno);
  if (::fchmod(file.Get(), 0600) != 0) return writeFailure(errno);
  if (::ftruncate(file.Get(), 0) != 0) return writeFailure(errno);
  if (auto written = writeAll(file.Get(), orgDetails.OrgCaCert); !written) return std::unexpected(written.error());
  return path;
}

}  // namespace quorvel::launch::clients
