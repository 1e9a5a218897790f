/*
 * Checks outside values before they reach a client's command line or file, and builds URL pieces
 * from them. CheckText walks the text one decoded UTF-8 character at a time, and CheckArgument
 * adds the leading-dash rule on top of it. CheckHost accepts a host name or an address that
 * inet_pton parses. Each refusal goes through refuse, which quotes the value so that even broken
 * bytes show in the message and tags the error as an unsafe value.
 */
#include "internal/launch/clients/safetext/safetext.h"

#include <arpa/inet.h>

#include <cstdint>

#include <fmt/format.h>

#include "internal/launch/clients/launch_error.h"
#include "lib/text/utf8.h"

namespace quorvel::launch::clients::safetext {
namespace {

// fmt's quoting asserts on ill-formed UTF-8, which is exactly what some refused values are: those are
// quoted byte by byte instead.
std::string quoted(std::string_view value) {
  // Valid text gets fmt's debug quoting. Otherwise quotes and backslashes get a backslash,
  // printable ASCII stays as it is, and any other byte becomes \x plus two hex digits, as
  // "caf\xe9" shows in the tests.
  if (text::IsValidUtf8(value)) return fmt::format("{:?}", value);
  std::string out = "\"";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      out += fmt::format("\\x{:02x}", byte);
    }
  }
  out += '"';
  return out;
}

std::unexpected<Error> refuse(std::string_view what, std::string_view value, std::string_view reason) {
  return Fail(fmt::format("invalid {} {}: {}", what, quoted(value), reason), launch::clients::kUnsafeValue);
}

// C0 controls, DEL and the C1 range.
bool isControl(char32_t point) { return point < 0x20 || (point >= 0x7f && point <= 0x9f); }

// ASCII only, whatever the locale.
bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  size_t start = 0;
  // The "<=" lets the loop reach the empty label after a trailing dot. For "fqdn.example." start
  // ends at the size, the label is empty, last is true and start is above 0, so it passes. "a..b"
  // and ".a" fail at their empty labels.
  while (start <= host.size()) {
    size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    std::string_view label = host.substr(start, end - start);
    // A single trailing dot (a fully qualified name) leaves one empty label at the end.
    const bool last = end == host.size();
    if (label.empty()) return last && start > 0;
    // Labels are at most 63 bytes, and none may start with "-", so a host never reads as an
    // option.
    if (label.size() > 63 || label.front() == '-') return false;
    for (char c : label) {
      if (!isLetterOrDigit(c) && c != '-' && c != '_') return false;
    }
    start = end + 1;
  }
  return true;
}

bool isAddress(int family, std::string_view host) {
  unsigned char buffer[16];
  // The string copy gives inet_pton the terminating NUL that a string_view lacks, and 16 bytes
  // hold an IPv6 address.
  return ::inet_pton(family, std::string(host).c_str(), buffer) == 1;
}

}  // namespace

Status CheckText(std::string_view what, std::string_view value) {
  for (size_t i = 0; i < value.size();) {
    const text::Utf8Char c = text::DecodeUtf8(value, i);
    if (c.length == 0) return refuse(what, value, "not UTF-8");
    // Tested before isControl so that a NUL gets its own reason.
    if (c.code == 0) return refuse(what, value, "contains a NUL byte");
    if (isControl(c.code)) return refuse(what, value, "contains a control character");
    if (c.code == 0xfffe || c.code == 0xffff) return refuse(what, value, "contains a non-character");
    i += c.length;
  }
  return {};
}

Status CheckArgument(std::string_view what, std::string_view value) {
  if (auto checked = CheckText(what, value); !checked) return checked;
  if (value.starts_with('-')) return refuse(what, value, "starts with \"-\"");
  return {};
}

Status CheckHost(std::string_view host) {
  // A value containing ":" can only pass as an IPv6 literal.
  if (isHostName(host) || isAddress(AF_INET, host) || isAddress(AF_INET6, host)) return {};
  return refuse("host", host, "not a host name or IP address");
}

Status CheckPort(int port) {
  if (port < 0 || port > 65535) return Fail(fmt::format("invalid port {}: not between 0 and 65535", port));
  return {};
}

Status CheckURLScheme(std::string_view scheme) {
  bool valid = !scheme.empty() && ((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z'));
  for (char c : scheme) valid = valid && (isLetterOrDigit(c) || c == '+' || c == '-' || c == '.');
  if (!valid) return refuse("database type", scheme, "not a URL scheme");
  return {};
}

std::string URLHost(std::string_view host) {
  // After CheckHost only an IPv6 literal holds ":", so "::1" becomes "[::1]".
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]";
  return std::string(host);
}

std::string PercentEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.size());
  for (char c : value) {
    if (isLetterOrDigit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      encoded += '%';
      // High nibble, then low nibble: a space (0x20) becomes "%20" and byte 0xff becomes "%FF".
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xf];
    }
  }
  return encoded;
}

}  // namespace quorvel::launch::clients::safetext
