/*
 * Builds the four meeting-point paths from a temporary directory, cleaning each joined path
 * lexically without asking the file system, and fixes the process's own set once from TMPDIR.
 */
#include "internal/gui/paths.h"

#include <cstdlib>
#include <vector>

namespace quorvel::gui {

// An empty dir adds no separator, so JoinClean("", "a.sock") is "a.sock".
std::string JoinClean(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  if (!joined.empty()) joined += '/';
  joined += name;

  const bool absolute = !joined.empty() && joined.front() == '/';
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    // A ".." drops the part before it unless that is also ".."; with nothing to drop, a relative
    // path keeps it and an absolute one loses it, since the root has no parent.
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }

  std::string cleaned = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) cleaned += '/';
    cleaned += parts[i];
  }
  // A path that cleans away entirely, such as "a/..", comes back as ".".
  return cleaned.empty() ? std::string(".") : cleaned;
}

Endpoints EndpointsFor(const std::optional<std::string>& tmpdir) {
  // An empty TMPDIR counts as unset.
  const std::string base = tmpdir && !tmpdir->empty() ? *tmpdir : "/tmp";
  return {
      .unixSocketFile = JoinClean(base, kGuiSocketName),
      .windowsFallbackAddrFile = JoinClean(base, kGuiAddrName),
      .TrayServerUnixSocketFile = JoinClean(base, kTraySocketName),
      .TrayServerWindowsFallbackAddrFile = JoinClean(base, kTrayAddrName),
  };
}

const Endpoints& ProcessEndpoints() {
  // A function-local static: built once, even with concurrent first calls, so later changes to
  // TMPDIR are never seen.
  static const Endpoints endpoints = [] {
    const char* value = std::getenv("TMPDIR");
    return EndpointsFor(value ? std::optional<std::string>(value) : std::nullopt);
  }();
  return endpoints;
}

}  // namespace quorvel::gui
