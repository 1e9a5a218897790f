/*
 * Reads and writes the preference file at the path FilePath() gives. Read returns no error and
 * default data when the file does not exist; otherwise it reads the whole file and lets Decode
 * fill result.data. Write encodes the data and hands it to fsutil::ReplaceFile. Each failure is
 * wrapped with its step and the path.
 */
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/preference/preference.h"
#include "lib/fsutil/replace_file.h"

namespace quorvel::preference {
namespace {

// Reads 8 KiB at a time until read returns 0, retrying on EINTR; any other read error closes the
// descriptor and fails with its strerror text.
Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(std::strerror(errno));
  std::string contents;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      contents.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Saved before close, which may change errno.
      int error_number = errno;
      ::close(fd);
      return Fail(std::strerror(error_number));
    }
  }
  ::close(fd);
  return contents;
}

}  // namespace

ReadResult Read() {
  ReadResult result;
  auto path = FilePath();
  if (!path) {
    result.error = Error::Wrap("failed to get preference file path", path.error());
    return result;
  }

  struct stat status {};
  // Only ENOENT returns early; any other stat failure falls through, so the open in ReadWholeFile
  // reports it.
  if (::stat(path->c_str(), &status) != 0 && errno == ENOENT) return result;

  auto contents = ReadWholeFile(*path);
  if (!contents) {
    result.error = Error::Wrap("failed to open " + *path, contents.error());
    return result;
  }
  if (auto decoded = Decode(*contents, result.data); !decoded) {
    result.error = Error::Wrap("failed to decode " + *path, decoded.error());
  }
  return result;
}

Status Write(const Data& data) {
  auto path = FilePath();
  if (!path) return Fail("failed to get preference file path", path.error());

  auto replaced = fsutil::ReplaceFile(*path, Encode(data), 0666, System().Rename);
  if (!replaced) {
    // kReplaceCreateFailed gets "failed to create "; every other replace error gets "failed to
    // write ".
    const char* context = replaced.error().Status() == fsutil::kReplaceCreateFailed ? "failed to create " : "failed to write ";
    return Fail(context + *path, replaced.error());
  }
  return {};
}

}  // namespace quorvel::preference
