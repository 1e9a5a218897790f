/*
 * Parses version text into decimal numbers kept as strings without leading zeros, plus an optional
 * pre-release tag, and orders two parsed versions. Because numbers stay text and compare by length
 * and then digit by digit, numbers of any size compare without overflow. Parse first checks and
 * drops the build metadata, then reads the dot-separated numbers, and takes whatever remains as
 * the tag. The ordering pads the shorter list of numbers with "0" and ranks a version without a
 * tag above the same numbers with one.
 */
#include "lib/semver/semver.h"

#include <algorithm>
#include <cctype>

#include "lib/text/text.h"

namespace quorvel::semver {
namespace {

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool IsAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Decimal texts without leading zeros compare by length, then digit by digit: no overflow.
std::strong_ordering CompareNumbers(std::string_view a, std::string_view b) {
  // Callers pass StripZeros output, so a longer text is the bigger number: "10" against "9" is
  // greater.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::string StripZeros(std::string_view digits) {
  size_t first = digits.find_first_not_of('0');
  // "007" gives "7"; "000" gives "0", so every zero has the single spelling "0".
  return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
}

// An empty part is never counted as numeric.
bool AllDigits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), IsDigit); }

// Dot-separated, non-empty identifiers of letters, digits and "-".
bool ValidIdentifiers(std::string_view text) {
  for (std::string_view part : text::Split(text, '.')) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return IsAlnum(c) || c == '-'; })) {
      return false;
    }
  }
  return true;
}

// Numeric identifiers compare as numbers and below alphanumeric ones; a shorter list of equal
// identifiers sorts first.
std::strong_ordering ComparePreRelease(std::string_view a, std::string_view b) {
  std::vector<std::string_view> left = text::Split(a, '.');
  std::vector<std::string_view> right = text::Split(b, '.');
  for (size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
    bool left_numeric = AllDigits(left[i]);
    bool right_numeric = AllDigits(right[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (left_numeric && right_numeric) {
      // Stripping is needed because identifiers may hold leading zeros, and CompareNumbers assumes
      // none: "rc.02" equals "rc.2", and "rc.2" is below "rc.10".
      order = CompareNumbers(StripZeros(left[i]), StripZeros(right[i]));
    } else if (left_numeric != right_numeric) {
      order = left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      // Both alphanumeric: byte order, so "beta" is above "alpha".
      order = left[i].compare(right[i]) <=> 0;
    }
    if (order != 0) return order;
  }
  // All shared identifiers equal: "rc" is below "rc.1".
  return left.size() <=> right.size();
}

Error Malformed(std::string_view text) {
  constexpr size_t kShown = 64;
  // Only the first 64 characters go into the message, with "..." added, so very long input still
  // gives a short error.
  std::string shown(text.substr(0, kShown));
  if (text.size() > kShown) shown += "...";
  return Error("malformed version: \"" + shown + "\"");
}

}  // namespace

Result<Version> Parse(std::string_view text) {
  std::string_view rest = text;
  // Only a lowercase "v" is accepted; "V1.0" fails at the digits.
  if (rest.starts_with('v')) rest.remove_prefix(1);
  // Metadata runs from the first "+" to the end; it must be valid, but it is not kept and does not
  // affect the ordering.
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    if (!ValidIdentifiers(build)) return std::unexpected(Malformed(text));
    rest = rest.substr(0, plus);
  }

  Version version;
  while (true) {
    size_t digits = 0;
    while (digits < rest.size() && IsDigit(rest[digits])) ++digits;
    // Each number needs at least one digit, which rejects "", "1.", ".1" and "1..0".
    if (digits == 0) return std::unexpected(Malformed(text));
    version.numbers_.push_back(StripZeros(rest.substr(0, digits)));
    rest.remove_prefix(digits);
    if (!rest.starts_with('.')) break;
    rest.remove_prefix(1);
  }

  if (!rest.empty()) {
    // The tag must start with a letter, so "1.0.0-1", "1.0.0-" and "1.0 " fail. The "-" is not
    // kept, so "1.0.0-beta" and "1.0.0beta" are equal.
    std::string_view tag = rest.starts_with('-') ? rest.substr(1) : rest;
    if (tag.empty() || !IsAlpha(tag.front()) || !ValidIdentifiers(tag)) return std::unexpected(Malformed(text));
    version.pre_release_ = std::string(tag);
  }
  return version;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  size_t count = std::max(numbers_.size(), other.numbers_.size());
  for (size_t i = 0; i < count; ++i) {
    std::string_view left = i < numbers_.size() ? std::string_view(numbers_[i]) : "0";
    std::string_view right = i < other.numbers_.size() ? std::string_view(other.numbers_[i]) : "0";
    if (auto order = CompareNumbers(left, right); order != 0) return order;
  }
  if (pre_release_.empty() || other.pre_release_.empty()) {
    // false orders below true, so a version with a tag (empty() false) is less than one without;
    // with neither tagged they are equal.
    return pre_release_.empty() <=> other.pre_release_.empty();
  }
  return ComparePreRelease(pre_release_, other.pre_release_);
}

}  // namespace quorvel::semver
