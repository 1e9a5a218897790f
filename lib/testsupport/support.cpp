/*
 * Implements the test helpers: the thread-shared Journal, the self-cleaning TempDir, and ScopedEnv
 * and ScopedTimeZone, which change the process environment and restore it afterwards. Every
 * Journal method takes the same mutex, so lines added from several threads stay whole and in one
 * order. ScopedEnv remembers a variable's value only before its first change. ScopedTimeZone
 * builds on ScopedEnv and calls tzset both after setting TZ and after restoring it.
 */
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <thread>

#include "lib/testsupport/eventually.h"
#include "lib/testsupport/journal.h"
#include "lib/testsupport/scoped_env.h"
#include "lib/testsupport/temp_dir.h"

namespace quorvel::test {
namespace {

// A value sets the variable and overwrites any old one; nullopt removes it, which is how a
// variable that was absent before gets restored.
void SetOrUnset(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

// Gives the owner back every folder below `folder` that a test locked, so that all can be removed.
void OpenUp(const std::filesystem::path& folder) {
  // Errors go into one ignored code, so a folder that cannot be changed or opened is skipped
  // rather than stopping the cleanup.
  std::error_code ignored;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  // increment with an error code ends the loop on failure instead of throwing.
  for (std::filesystem::directory_iterator it(folder, ignored), end; it != end; it.increment(ignored)) {
    // symlink_status keeps the walk from following a link into a folder outside the tree.
    if (it->symlink_status(ignored).type() == std::filesystem::file_type::directory) OpenUp(it->path());
  }
}

}  // namespace

void Journal::Add(std::string line) {
  std::lock_guard lock(mu_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> Journal::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::size_t Journal::Size() const {
  std::lock_guard lock(mu_);
  return lines_.size();
}

bool Journal::Contains(const std::string& text) const {
  std::lock_guard lock(mu_);
  for (const auto& line : lines_) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

int Journal::Count(const std::string& line) const {
  std::lock_guard lock(mu_);
  // Compares whole lines, so Count("b1") does not count "b10".
  return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
}

bool Journal::WaitForSize(std::size_t count, std::chrono::milliseconds bound) const {
  // Polls through Eventually and takes the lock afresh on each check, so writers are never held up
  // while a caller waits.
  return Eventually([&] { return Size() >= count; }, bound);
}

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is passed as writable
  // data and then read back.
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
  // Without a folder no test can go on meaningfully.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  // Permissions are restored first, because remove_all cannot list or delete inside a folder
  // without them.
  OpenUp(path_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) SetOrUnset(name, value);
}

void ScopedEnv::Set(const std::string& name, const std::optional<std::string>& value) {
  // Only the first Set of a name saves the old value, so repeated Sets still restore what was
  // there before the object existed.
  if (!saved_.contains(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  SetOrUnset(name, value);
}

ScopedTimeZone::ScopedTimeZone(const std::string& zone) {
  env_.emplace("TZ", zone);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  // TZ is restored explicitly here, because members are destroyed only after the destructor body,
  // and tzset must then see the old value.
  env_.reset();
  ::tzset();
}

}  // namespace quorvel::test
