/*
 * Replaces a file's contents in one step. A TemporaryFile is created beside the target, given the
 * target's existing mode, filled, flushed, closed and then renamed over the target by the caller's
 * rename step. The TemporaryFile owns the descriptor and the temporary name, so every early return
 * closes and unlinks it; Keep stops the unlink only once the rename has succeeded. A symbolic link
 * is either resolved first or replaced itself. Failures before the temporary file exists carry
 * kReplaceCreateFailed, and all later ones carry kReplaceWriteFailed.
 */
#include "lib/fsutil/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fmt/format.h>

namespace quorvel::fsutil {
namespace {

Error Errno(std::string_view what, int error_number) {
  return Error(fmt::format("{}: {}", what, std::strerror(error_number)));
}

// The folder part of a path: "a/b/c" gives "a/b", "/c" gives "/", and "c" gives ".".
std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A symbolic link stays a link: the file it points to is the one replaced.
std::string ResolveTarget(const std::string& path) {
  struct stat link_status {};
  if (::lstat(path.c_str(), &link_status) != 0 || !S_ISLNK(link_status.st_mode)) return path;
  char resolved[PATH_MAX];
  // realpath resolves every link in the chain. When it fails, as for a link whose target is
  // missing, the link path itself becomes the target.
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

class TemporaryFile {
 public:
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  Status Create(const std::string& target, unsigned mode) {
    std::random_device random;
    // O_EXCL with a random suffix never takes a name that already exists; EEXIST only draws
    // another name, up to 100 times. O_NOFOLLOW makes open fail rather than follow a link already
    // at that name.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string candidate = fmt::format("{}.tmp-{:08x}", target, random());
      int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
      if (fd >= 0) {
        fd_ = fd;
        path_ = std::move(candidate);
        return {};
      }
      if (errno != EEXIST) return std::unexpected(Errno("open " + candidate, errno));
    }
    return Fail("open temporary file for " + target + ": too many attempts");
  }

  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }

  Status Close() {
    int fd = fd_;
    // fd_ is cleared before close, so the destructor never closes the descriptor a second time,
    // even when this close fails.
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(Errno("close " + path_, errno));
    return {};
  }

  // The file now lives under another name: nothing to remove.
  void Keep() { path_.clear(); }

 private:
  int fd_ = -1;
  std::string path_;
};

Status WriteAll(int fd, std::string_view contents, const std::string& path) {
  while (!contents.empty()) {
    ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Errno("write " + path, errno));
    }
    contents.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Status RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(Errno("rename " + from + " " + to, errno));
  return {};
}

Status ReplaceFile(const std::string& path, std::string_view contents, unsigned mode, const RenameStep& rename,
                   AtLink atLink) {
  const bool follow = atLink == AtLink::kFollow;
  const std::string target = follow ? ResolveTarget(path) : path;

  TemporaryFile temporary;
  if (auto created = temporary.Create(target, mode); !created) {
    return std::unexpected(Error(created.error().Message(), kReplaceCreateFailed));
  }
  auto fail = [](Status status) { return std::unexpected(Error(status.error().Message(), kReplaceWriteFailed)); };

  // A link that is replaced lends its target's mode to nothing: the new file is new.
  struct stat existing {};
  const int found = follow ? ::stat(target.c_str(), &existing) : ::lstat(target.c_str(), &existing);
  // Only the permission bits are copied. fchmod ignores the umask, so an existing file keeps its
  // exact mode, while a new file gets `mode` less the umask from open.
  if (found == 0 && (follow || S_ISREG(existing.st_mode)) && ::fchmod(temporary.Fd(), existing.st_mode & 07777) != 0) {
    return fail(std::unexpected(Errno("chmod " + temporary.Path(), errno)));
  }
  if (auto written = WriteAll(temporary.Fd(), contents, temporary.Path()); !written) return fail(written);
  // Flushing before the rename means the new name never points at data that is not yet on disk.
  if (::fsync(temporary.Fd()) != 0) return fail(std::unexpected(Errno("sync " + temporary.Path(), errno)));
  if (auto closed = temporary.Close(); !closed) return fail(closed);
  if (auto renamed = rename(temporary.Path(), target); !renamed) return fail(renamed);
  // After the rename the temporary name no longer exists, so the destructor must not unlink it.
  temporary.Keep();

  // Make the rename itself durable; the data is in place either way, so a failure here is moot.
  int folder = ::open(Folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return {};
}

}  // namespace quorvel::fsutil
