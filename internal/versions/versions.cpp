/*
 * Builds this app's release-archive URL and decides whether the download server offers a newer
 * release. HasUpdate fetches the server's latest-version text through FetchText and normalises it.
 * It then compares that text with the local version: first the semver base before the first "-",
 * then, when the bases are equal, the build suffix after it. Target OS and architecture are fixed
 * at compile time, so an unsupported platform fails the build instead of running.
 */
#include "internal/versions/versions.h"

#include <algorithm>
#include <vector>

#include "internal/versions/remote_version.h"
#include "lib/semver/semver.h"
#include "lib/text/text.h"

namespace quorvel::versions {
namespace {

// Appended to options_.download_server, which carries no trailing "/".
constexpr std::string_view kLatestVersionPath = "/desktop/latest_version.txt";

}  // namespace

const std::string& DefaultDownloadServer() {
  // Built from a compile-time macro on the first call and reused after that.
  static const std::string server = QUORVEL_DOWNLOAD_SERVER;
  return server;
}

std::string_view TargetOS() {
#if defined(__linux__)
  return "linux";
#else
#error "this program is built for Linux only"
#endif
}

std::string_view TargetArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
#error "unknown target architecture"
#endif
}

Versions::Versions(std::string app_name, std::string local_version, std::string built_at, std::string cli_version,
                   std::string title, std::string message, Options options)
    : app_name_(std::move(app_name)),
      local_version_(std::move(local_version)),
      built_at_(std::move(built_at)),
      cli_version_(std::move(cli_version)),
      title_(std::move(title)),
      message_(std::move(message)),
      options_(std::move(options)) {}

Versions New(std::string appName, std::string localVersion, std::string builtAt, std::string cliVersion,
             std::string title, std::string message, Options options) {
  return Versions(std::move(appName), std::move(localVersion), std::move(builtAt), std::move(cliVersion),
                  std::move(title), std::move(message), std::move(options));
}

std::string Versions::DownloadURL() const {
  return options_.download_server + "/desktop/" + std::string(TargetOS()) + "_" + std::string(TargetArch()) + "/" +
         text::ToLower(app_name_) + ".tar.gz";
}

Result<std::string> Versions::fetchRemoteVersion() const {
  auto body = FetchText(options_.download_server + std::string(kLatestVersionPath), options_.request_timeout);
  if (!body) return std::unexpected(body.error());
  // Release files name versions with "_" where ours have "-".
  std::string text(text::TrimSpace(*body));
  // Every "_" is replaced, so a body of "1.0.0_a5bec49\n" becomes "1.0.0-a5bec49".
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

UpdateCheck Versions::HasUpdate() const {
  auto remote = fetchRemoteVersion();
  if (!remote)
    return {.has_update = false,
            .remote_version = {},
            .error = Error::Wrap("failed to get remote version", remote.error())};
  // Identical text needs no parsing, so an equal pair reports no error even if it is unparseable.
  if (local_version_ == *remote) return {.has_update = false, .remote_version = *remote, .error = std::nullopt};

  // Only the first piece is parsed as the base and only the second is compared as the build, so a
  // "-" inside the base itself would be read as the suffix separator.
  std::vector<std::string_view> local_pieces = text::Split(local_version_, '-');
  std::vector<std::string_view> remote_pieces = text::Split(*remote, '-');
  auto local_base = semver::Parse(local_pieces[0]);
  if (!local_base) {
    return {.has_update = false,
            .remote_version = *remote,
            .error = Error::Wrap("failed to parse local base version", local_base.error())};
  }
  auto remote_base = semver::Parse(remote_pieces[0]);
  if (!remote_base) {
    return {.has_update = false,
            .remote_version = *remote,
            .error = Error::Wrap("failed to parse remote base version", remote_base.error())};
  }
  if (*local_base != *remote_base) {
    // Ordering is semver's: local "1.2.0" against remote "1.10.0" is an update, and a remote
    // "1.0.0rc1" below a local "1.0.0" is not.
    return {.has_update = *local_base < *remote_base, .remote_version = *remote, .error = std::nullopt};
  }
  // Same base: a different build of it (the short commit after the "-") counts as an update.
  bool both_suffixed = local_pieces.size() > 1 && remote_pieces.size() > 1;
  // If either side lacks a suffix there is no update: "1.0.0" against "1.0.0-b77c001" gives false,
  // and so does the reverse.
  return {.has_update = both_suffixed && local_pieces[1] != remote_pieces[1],
          .remote_version = *remote,
          .error = std::nullopt};
}

}  // namespace quorvel::versions
