#include "internal/desktop/login_marker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel::desktop {

bool ClaimOncePerLogin(const std::string& runtimeDir, std::string_view name) {
  if (runtimeDir.empty()) return true;
  const std::string path = runtimeDir + "/quorvel-tray-" + std::string(name);
  // Created exclusively and without following links: the file is only a flag, never read.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return errno != EEXIST;
}

}  // namespace quorvel::desktop
