/*
 * Locates the saved client token at .quorvel/client_token under a home directory, reads it, and
 * checks it. The check decodes the JWT without verifying its signature, requires a string
 * user_email claim, and rejects a token past a numeric exp claim. ValidateAndReturnClientToken
 * chains home-directory lookup, file read and validation. It wraps failures of the first two steps
 * and otherwise returns the token, claims and email even when validation failed. Each entry point
 * has an overload taking the clock, and the home lookup, so callers can pin both.
 */
#include "internal/cloud/client_token.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

namespace quorvel::cloud {
namespace {

// The system's wording with a lower-case first letter, as our errors are worded.
std::string SystemError(int error_number) {
  std::string text = std::strerror(error_number);
  // Only an ASCII capital first letter is lowered; for example, "No such file or directory"
  // becomes "no such file or directory".
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Reads to end of file in 4 KiB chunks and retries reads interrupted by a signal. errno is saved
// before close so the reported error is the read's.
Result<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open " + path + ": " + SystemError(errno));
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error_number = errno;
      ::close(fd);
      return Fail("read " + path + ": " + SystemError(error_number));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

// Whole seconds since exp, or nullopt while the token is still good. A token without a usable
// "exp" does not expire.
std::optional<std::int64_t> SecondsSinceExpiry(const jwt::Claims& claims, std::int64_t now) {
  const auto found = claims.find("exp");
  if (found == claims.end() || !found->second.is_number()) return std::nullopt;
  const double exp = found->second.get<double>();
  // An exp of 0 counts as absent.
  if (exp == 0) return std::nullopt;
  // Fractions are cut toward zero; values beyond 64 bits are clamped rather than converted.
  constexpr double kLimit = 9.2e18;
  if (exp >= kLimit) return std::nullopt;
  // For example, exp 1000.9 truncates to 1000. At now 1000 the token is still good; at now 1065 it
  // is 65 seconds past.
  const std::int64_t expiry =
      exp <= -kLimit ? static_cast<std::int64_t>(-kLimit) : static_cast<std::int64_t>(std::trunc(exp));
  if (now <= expiry) return std::nullopt;
  return now - expiry;
}

}  // namespace

std::string ClientTokenFile(std::string_view home_dir) {
  return (std::filesystem::path(home_dir) / ".quorvel" / "client_token").string();
}

Result<std::string> GetClientToken(std::string_view home_dir) {
  const std::string path = ClientTokenFile(home_dir);
  struct stat info {};
  // Only a missing file gets the login hint; any other stat failure falls through, and the read
  // reports its own error.
  if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
    return Fail("please login first (no token found in " + path + ")");
  }
  auto content = ReadWholeFile(path);
  if (!content) return content;
  while (!content->empty() && content->back() == '\n') content->pop_back();
  return content;
}

std::string FormatElapsed(std::int64_t seconds) {
  // For example, 3725 gives 1h2m5s, 125 gives 2m5s and 59 gives 59s. Minutes are printed whenever
  // hours are, so 3605 gives 1h0m5s.
  const std::int64_t hours = seconds / 3600;
  const std::int64_t minutes = seconds % 3600 / 60;
  const std::int64_t rest = seconds % 60;
  std::string text;
  if (hours > 0) text += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) text += std::to_string(minutes) + "m";
  return text + std::to_string(rest) + "s";
}

TokenValidation ValidateClientToken(std::string_view token) {
  return ValidateClientToken(token, std::chrono::system_clock::now());
}

TokenValidation ValidateClientToken(std::string_view token, std::chrono::system_clock::time_point now) {
  TokenValidation result;
  // The signature is not checked; a token that fails decoding returns with empty claims.
  auto decoded = jwt::DecodeUnverified(token);
  if (!decoded) {
    result.error = Error::Wrap("couldn't parse token", decoded.error());
    return result;
  }
  result.claims = std::move(decoded->claims);

  const auto email = result.claims.find("user_email");
  if (email == result.claims.end() || !email->second.is_string()) {
    result.error = Error("can't find claim for user_email");
    return result;
  }
  result.email = email->second.get<std::string>();

  // Time is floored to whole seconds, so half a second past exp is not yet expiry.
  const std::int64_t now_seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  if (const auto elapsed = SecondsSinceExpiry(result.claims, now_seconds)) {
    // Expiry is checked only once an email has been found. The claims and email stay set alongside
    // this error.
    result.error = Error("token expired: token for " + result.email + " expired " + FormatElapsed(*elapsed) + " ago");
  }
  return result;
}

Result<std::string> CurrentUserHomeDir() {
  const uid_t uid = ::getuid();
  // sysconf may give -1 when there is no fixed bound; then a 4096-byte buffer is tried first.
  long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<size_t>(size_hint) : 4096);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer is too small, so it is doubled up to 1 MiB. At that size, a further
    // ERANGE is reported as an error.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0) return Fail("user: lookup userid " + std::to_string(uid) + ": " + SystemError(rc));
    // A zero return with no entry means the uid has no passwd record.
    if (found == nullptr) return Fail("user: unknown userid " + std::to_string(uid));
    return std::string(found->pw_dir);
  }
}

ClientTokenCheck ValidateAndReturnClientToken() {
  return ValidateAndReturnClientToken(CurrentUserHomeDir, std::chrono::system_clock::now());
}

ClientTokenCheck ValidateAndReturnClientToken(const HomeDirLookup& home_dir,
                                              std::chrono::system_clock::time_point now) {
  ClientTokenCheck check;
  auto home = home_dir();
  if (!home) {
    check.error = Error::Wrap("could not get currently logged in operating system user", home.error());
    return check;
  }
  auto token = GetClientToken(*home);
  if (!token) {
    check.error = Error::Wrap("could not get client token", token.error());
    return check;
  }
  auto validation = ValidateClientToken(*token, now);
  // valid mirrors the validation error, but the token, claims and email are returned either way,
  // so an expired token still comes back with its email.
  check.valid = validation.ok();
  check.claims = std::move(validation.claims);
  check.token = std::move(*token);
  check.email = std::move(validation.email);
  check.error = std::move(validation.error);
  return check;
}

}  // namespace quorvel::cloud
