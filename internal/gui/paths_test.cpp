/*
 * Checks how a TMPDIR value becomes the four endpoint paths, how JoinClean treats ".." in relative
 * and absolute directories, and that the process's endpoints agree with its TMPDIR.
 */
#include "internal/gui/paths.h"

#include <gtest/gtest.h>

namespace quorvel::gui {
namespace {

TEST(EndpointsFor, BaseDirectoryTable) {
  struct Case {
    const char* label;
    std::optional<std::string> tmpdir;
    std::string base;
  };
  // The root case expects an empty base because JoinClean("/", name) gives "/name", which equals
  // "" plus "/name".
  for (const Case& c : {
           Case{"unset", std::nullopt, "/tmp"},
           Case{"empty", std::string(), "/tmp"},
           Case{"trailing separator", std::string("/run/user/1000/"), "/run/user/1000"},
           Case{"doubled separators", std::string("/run//user///1000//"), "/run/user/1000"},
           Case{"dot segments", std::string("/var/./tmp/../cache"), "/var/cache"},
           Case{"root", std::string("/"), ""},
       }) {
    SCOPED_TRACE(c.label);
    const Endpoints paths = EndpointsFor(c.tmpdir);
    EXPECT_EQ(paths.unixSocketFile, c.base + "/desktop-app-tray.sock");
    EXPECT_EQ(paths.windowsFallbackAddrFile, c.base + "/desktop-app-tray.addr");
    EXPECT_EQ(paths.TrayServerUnixSocketFile, c.base + "/desktop-app-tray-server.sock");
    EXPECT_EQ(paths.TrayServerWindowsFallbackAddrFile, c.base + "/desktop-app-tray-server.addr");
  }
}

TEST(JoinClean, RelativeDirectoriesStayRelative) {
  EXPECT_EQ(JoinClean("run/", "a.sock"), "run/a.sock");
  // In "../x/.." the first ".." has nothing to drop and stays, the second removes "x", giving
  // "../a.sock"; in "/.." the ".." at the root is simply dropped.
  EXPECT_EQ(JoinClean("../x/..", "a.sock"), "../a.sock");
  EXPECT_EQ(JoinClean("/..", "a.sock"), "/a.sock");
}

TEST(ProcessEndpoints, FollowsTmpdirOfTheProcess) {
  // Computed once per process: whatever TMPDIR holds at the first call decides.
  const char* tmpdir = std::getenv("TMPDIR");
  // Compares against what EndpointsFor makes of TMPDIR as it is now, which matches the cached
  // value unless TMPDIR changed after the first call.
  EXPECT_EQ(ProcessEndpoints().TrayServerUnixSocketFile,
            EndpointsFor(tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt).TrayServerUnixSocketFile);
}

}  // namespace
}  // namespace quorvel::gui
