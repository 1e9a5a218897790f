#pragma once

// Base versions such as "1.2.3", "v1.0", "1.0.0rc1" or "2.1+build.7": an optional leading "v",
// dot-separated decimal numbers, an optional pre-release tag starting with a letter (right after
// the numbers, or after a "-"), and optional build metadata after "+", which is ignored.

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.h"

namespace quorvel::semver {

class Version {
 public:
  // Numbers compare from the left, missing trailing numbers count as 0 (1.0 == 1.0.0), and a
  // pre-release sorts below the same numbers without one.
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }

  // The numbers without leading zeros ("1", "0", "12"), the pre-release tag ("" when none).
  const std::vector<std::string>& Numbers() const { return numbers_; }
  const std::string& PreRelease() const { return pre_release_; }

 private:
  friend Result<Version> Parse(std::string_view text);
  std::vector<std::string> numbers_;
  std::string pre_release_;
};

// Fails with "malformed version: <text>" when the text is not of the form above.
Result<Version> Parse(std::string_view text);

}  // namespace quorvel::semver
