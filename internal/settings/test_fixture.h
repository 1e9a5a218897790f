#pragma once

// A private home and configuration folder per test, and the store's system operations reset.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "internal/settings/preference.h"
#include "lib/exec/test_support.h"

namespace quorvel::settings {

class PreferenceFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Home());
    std::filesystem::create_directories(Config());
    env_.Set("HOME", Home());
    env_.Set("XDG_CONFIG_HOME", Config());
    System() = DefaultSystemOperations();
  }
  void TearDown() override { System() = DefaultSystemOperations(); }

  std::string Home() const { return dir_ / "home"; }
  std::string Config() const { return dir_ / "config"; }
  std::string FallbackFile() const { return Home() + "/.quorvel/preference.json"; }
  std::string PreferredFile() const { return Config() + "/quorvel/preference.json"; }

  exec::test::TempDir dir_;
  exec::test::ScopedEnv env_;
};

// A point in time given as local wall time in a zone `offset_minutes` east of UTC.
inline Timestamp At(int y, unsigned mo, unsigned d, int h, int mi, int s, int nanos = 0, int offset_minutes = 0) {
  using namespace std::chrono;
  sys_seconds wall = sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
  return Timestamp(wall - minutes{offset_minutes}, nanos, offset_minutes * 60);
}

}  // namespace quorvel::settings
