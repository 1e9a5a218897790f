#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "internal/settings/preference.h"
#include "lib/fsutil/replace_file.h"

namespace quorvel::settings {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kFileName = "preference.json";
// How long a writer waits for another one (in this or another process) to finish.
constexpr auto kLockWait = 5s;

std::string Folder(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

Error Errno(int error_number) { return Error(std::strerror(error_number)); }

// An open descriptor, closed on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }

 private:
  int fd_;
};

// The advisory lock of the preferences folder: every writer of the file holds it from reading to
// replacing. The folder, not the file, carries it, since each write puts a new file in place.
Result<Descriptor> LockFolder(const std::string& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() < 0) return Fail("failed to lock " + folder, Errno(errno));
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return Fail("failed to lock " + folder, Errno(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      return Fail("failed to lock " + folder, Error("another writer holds the lock"));
    }
    std::this_thread::sleep_for(10ms);
  }
  return fd;
}

// Temporary files of a write that never finished (the process died): "preference.json.tmp-"
// and eight hex digits. Only called under the lock, so no write in progress owns one.
void RemoveStaleTemporaryFiles(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const std::string prefix = std::string(kFileName) + ".tmp-";
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 8) continue;
    if (name.substr(prefix.size()).find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

// The symbolic link at `path` when this process first looked at it (its text as readlink gives
// it), or nothing when none was there. Only that link is ever followed: one put there later, by
// anyone, is not. Kept per path for the life of the process.
std::optional<std::string> FirstLinkAt(const std::string& path, const std::optional<std::string>& now) {
  static std::mutex mu;
  static std::map<std::string, std::optional<std::string>> first;
  std::lock_guard lock(mu);
  return first.try_emplace(path, now).first->second;
}

// The file's contents, when it is a regular file of at most kMaxFileBytes (and, behind a link,
// one of this user's). Opening never blocks (a FIFO or a device in the file's place is refused,
// not waited on) and follows a link only when asked to.
Result<std::string> ReadRegularFile(const std::string& path, bool through_link) {
  const int no_follow = through_link ? 0 : O_NOFOLLOW;
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | no_follow));
  if (fd.Get() < 0) return std::unexpected(Errno(errno));
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) return std::unexpected(Errno(errno));
  if (!S_ISREG(status.st_mode)) return Fail("not a regular file");
  if (through_link && status.st_uid != ::geteuid()) return Fail("the link's target belongs to another user");
  const auto too_large = [] { return Fail(fmt::format("larger than {} bytes", kMaxFileBytes)); };
  if (static_cast<std::uint64_t>(status.st_size) > kMaxFileBytes) return too_large();

  std::string contents;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n > 0) {
      contents.append(buffer, static_cast<size_t>(n));
      if (contents.size() > kMaxFileBytes) return too_large();  // it grew while being read
    } else if (n == 0) {
      return contents;
    } else if (errno != EINTR) {
      return std::unexpected(Errno(errno));
    }
  }
}

// The text of the symbolic link at `path`, or nothing when no link is there.
std::optional<std::string> LinkAt(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return std::nullopt;
  std::string text(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
  if (n < 0) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  return text;
}

// Whether the link at `path` is the one this process found there first.
bool IsFirstLink(const std::string& path, const std::optional<std::string>& link) {
  const auto first = FirstLinkAt(path, link);
  return link && first == link;
}

// Where a write of `data` goes: the target of the link at `path` only when that link is the one
// found there first and the data was read through it (the target is then replaced, the link
// kept); otherwise `path` itself, so that any other link there is replaced, not followed.
std::string WriteTarget(const std::string& path, const Data& data) {
  const auto link = LinkAt(path);
  if (!link || link != data.ReadThroughLink || !IsFirstLink(path, link)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;  // dangling: the file takes its place
  // A target that became something else since the read (a device, another user's file) is left
  // alone: the link is replaced instead.
  struct stat status {};
  if (::lstat(resolved, &status) == 0 && (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid())) return path;
  return resolved;
}

ReadResult ReadAt(const std::string& path) {
  ReadResult result;
  const auto link = LinkAt(path);
  const bool through_link = IsFirstLink(path, link);
  if (link && !through_link) {
    result.error = Error::Wrap("failed to open " + path,
                               Error("a symbolic link that was not there at the first read is not followed"));
    return result;
  }
  if (through_link) result.data.ReadThroughLink = link;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 && errno == ENOENT) return result;

  auto contents = ReadRegularFile(path, through_link);
  if (!contents) {
    result.data.ReadThroughLink.reset();
    result.error = Error::Wrap("failed to open " + path, contents.error());
    return result;
  }
  if (auto decoded = Decode(*contents, result.data); !decoded) {
    result.error = Error::Wrap("failed to decode " + path, decoded.error());
  }
  return result;
}

// Writes under the lock the caller holds.
Status WriteAt(const std::string& path, const Data& data) {
  // A write that comes before any read is the first look too: a link put there afterwards is new.
  static_cast<void>(FirstLinkAt(path, LinkAt(path)));
  RemoveStaleTemporaryFiles(Folder(path));
  auto replaced =
      fsutil::ReplaceFile(WriteTarget(path, data), Encode(data), 0666, System().Rename, fsutil::AtLink::kReplace);
  if (!replaced) {
    const bool created = !replaced.error().Is(fsutil::kReplaceCreateFailed);
    return Fail((created ? "failed to encode " : "failed to create ") + path, replaced.error());
  }
  return {};
}

}  // namespace

ReadResult Read() {
  auto path = FilePath();
  if (!path) return ReadResult{.data = {}, .error = Error::Wrap("failed to get preference file path", path.error())};
  return ReadAt(*path);
}

Status Write(const Data& data) {
  auto path = FilePath();
  if (!path) return Fail("failed to get preference file path", path.error());
  auto lock = LockFolder(Folder(*path));
  if (!lock) return std::unexpected(lock.error());
  return WriteAt(*path, data);
}

Status Update(const std::function<std::optional<Data>(ReadResult read)>& change) {
  auto path = FilePath();
  if (!path) return Fail("failed to get preference file path", path.error());
  auto lock = LockFolder(Folder(*path));
  if (!lock) return std::unexpected(lock.error());
  auto next = change(ReadAt(*path));
  if (!next) return {};
  return WriteAt(*path, *next);
}

}  // namespace quorvel::settings
