/*
 * Works out where preference.json lives, using the replaceable operations held by System(). The
 * file goes in <config dir>/quorvel when that folder exists; otherwise it goes in <home>/.quorvel,
 * which is created with mode 0700 if it is absent. DefaultSystemOperations takes the config and
 * home folders from XDG_CONFIG_HOME and HOME, makes folders with mkdir, and renames with
 * fsutil::RenameFile.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "internal/settings/preference.h"
#include "lib/fsutil/replace_file.h"

namespace quorvel::settings {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one both come back as "", so callers treat both as undefined.
  return value != nullptr ? value : "";
}

// Anything but "does not exist" counts as existing, as a status query answers it.
bool Exists(const std::string& path) {
  struct stat status {};
  // errno is consulted only when stat fails: for example, EACCES counts as existing.
  return ::stat(path.c_str(), &status) == 0 || errno != ENOENT;
}

}  // namespace

SystemOperations DefaultSystemOperations() {
  SystemOperations operations;
  operations.UserConfigDir = []() -> Result<std::string> {
    std::string dir = Env("XDG_CONFIG_HOME");
    if (!dir.empty()) return dir;
    std::string home = Env("HOME");
    if (home.empty()) return Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
    // With XDG_CONFIG_HOME unset and HOME=/home/u, this gives /home/u/.config.
    return home + "/.config";
  };
  operations.UserHomeDir = []() -> Result<std::string> {
    std::string home = Env("HOME");
    if (home.empty()) return Fail("$HOME is not defined");
    return home;
  };
  operations.MakeDir = [](const std::string& path, unsigned mode) -> Status {
    if (::mkdir(path.c_str(), mode) != 0) return Fail("mkdir " + path + ": " + std::strerror(errno));
    return {};
  };
  operations.Rename = fsutil::RenameFile;
  return operations;
}

SystemOperations& System() {
  // Built once on first call; every later call returns the same mutable object, so replacements
  // made before use persist.
  static SystemOperations operations = DefaultSystemOperations();
  return operations;
}

Result<std::string> FilePath() {
  auto config = System().UserConfigDir();
  if (!config) return Fail("failed to get user config dir", config.error());
  std::string preferred = *config + "/quorvel";
  // The preferred folder is only used, never created; only the fallback folder is created.
  if (Exists(preferred)) return preferred + "/preference.json";

  auto home = System().UserHomeDir();
  if (!home) return Fail("failed to get home dir", home.error());
  std::string fallback = *home + "/.quorvel";
  // A failed MakeDir is an error only if the folder still does not exist afterwards.
  if (!Exists(fallback)) {
    // Another program (the GUI, a second writer) may have made it since the check: that is fine.
    if (auto made = System().MakeDir(fallback, 0700); !made && !Exists(fallback)) {
      return Fail("failed to create directory " + fallback, made.error());
    }
  }
  return fallback + "/preference.json";
}

}  // namespace quorvel::settings
