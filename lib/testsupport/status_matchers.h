#pragma once

// Matchers for Result and Status that print the error they got:
//   EXPECT_THAT(Save(path), IsOk());
//   EXPECT_THAT(Load(path), ErrorIs("failed to read: eof"));
//   EXPECT_THAT(Load(path), ErrorIs(HasSubstr("eof")));
//   EXPECT_THAT(Fetch(), ErrorIs(HttpCode(404)));

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <utility>

#include "lib/errors/error.h"

namespace quorvel::test {

class IsOkMatcher {
 public:
  using is_gtest_matcher = void;

  template <class R>
  bool MatchAndExplain(const R& result, std::ostream* os) const {
    if (result.has_value()) return true;
    if (os != nullptr) *os << "which failed: " << result.error();
    return false;
  }
  void DescribeTo(std::ostream* os) const { *os << "succeeds"; }
  void DescribeNegationTo(std::ostream* os) const { *os << "fails"; }
};

inline IsOkMatcher IsOk() { return {}; }

// The error's message must match `message` (a text or a string matcher).
class ErrorMessageMatcher {
 public:
  using is_gtest_matcher = void;
  explicit ErrorMessageMatcher(::testing::Matcher<const std::string&> message) : message_(std::move(message)) {}

  template <class R>
  bool MatchAndExplain(const R& result, std::ostream* os) const {
    if (result.has_value()) {
      if (os != nullptr) *os << "which succeeded";
      return false;
    }
    if (message_.Matches(result.error().Message())) return true;
    if (os != nullptr) *os << "which failed with " << result.error();
    return false;
  }
  void DescribeTo(std::ostream* os) const {
    *os << "fails with a message that ";
    message_.DescribeTo(os);
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "succeeds, or fails with a message that ";
    message_.DescribeNegationTo(os);
  }

 private:
  ::testing::Matcher<const std::string&> message_;
};

// The error or one it wraps must carry `code`.
class ErrorCodeMatcher {
 public:
  using is_gtest_matcher = void;
  explicit ErrorCodeMatcher(Code code) : code_(code) {}

  template <class R>
  bool MatchAndExplain(const R& result, std::ostream* os) const {
    if (result.has_value()) {
      if (os != nullptr) *os << "which succeeded";
      return false;
    }
    if (result.error().Is(code_)) return true;
    if (os != nullptr) *os << "which failed with " << result.error();
    return false;
  }
  void DescribeTo(std::ostream* os) const { *os << "fails with code " << ToString(code_); }
  void DescribeNegationTo(std::ostream* os) const { *os << "succeeds, or fails without code " << ToString(code_); }

 private:
  Code code_;
};

inline ErrorMessageMatcher ErrorIs(::testing::Matcher<const std::string&> message) {
  return ErrorMessageMatcher(std::move(message));
}
inline ErrorMessageMatcher ErrorIs(const char* message) { return ErrorMessageMatcher(std::string(message)); }
inline ErrorCodeMatcher ErrorIs(Code code) { return ErrorCodeMatcher(code); }
// A sentinel (Error::Sentinel) is recognised by its code, never its text.
inline ErrorCodeMatcher ErrorIs(const Error& sentinel) { return ErrorCodeMatcher(sentinel.GetCode()); }

}  // namespace quorvel::test
