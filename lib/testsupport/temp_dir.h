#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::test {

// A private folder under the system's temporary folder, removed with everything in it (even after a
// test took its permissions away) when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The path of `name` inside the folder, as text.
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvel::test
