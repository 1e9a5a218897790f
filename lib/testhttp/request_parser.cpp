/*
 * Splits one HTTP/1.x request off the front of a byte buffer and reports it as complete, still
 * arriving or malformed. ParseRequest finds the blank line ending the head, ParseHead fills in the
 * method, target, path and headers, and the body is then taken by Dechunk or by Content-Length.
 * The caller re-parses from the buffer's start after each read and erases `consumed` bytes once a
 * request completes, so no state is kept between calls.
 */
#include "lib/testhttp/request_parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>

#include "lib/text/text.h"

namespace quorvel::testhttp {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The request line needs exactly two spaces, a non-empty target and a version starting "HTTP/1.".
// Example: "GET /a?b=1 HTTP/1.1" gives method "GET", target "/a?b=1" and path "/a". `head` ends
// before the blank line, so the last header runs to the end.
bool ParseHead(std::string_view head, Request& request) {
  size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  size_t first = line.find(' ');
  size_t last = line.rfind(' ');
  if (first == std::string_view::npos || line.find(' ', first + 1) != last || last == first + 1 ||
      !line.substr(last + 1).starts_with("HTTP/1.")) {
    return false;
  }
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, last - first - 1));
  request.path = request.target.substr(0, request.target.find('?'));
  while (line_end != std::string_view::npos) {
    size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view header = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
    if (header.empty()) continue;
    size_t colon = header.find(':');
    // A missing colon or empty name rejects the whole request; values are trimmed, names are not,
    // and repeated names are all kept.
    if (colon == std::string_view::npos || colon == 0) return false;
    request.headers.emplace_back(std::string(header.substr(0, colon)), std::string(Trim(header.substr(colon + 1))));
  }
  return true;
}

// Decodes a chunked body starting at `at`; the offset after it, or nullopt while incomplete.
// Sets `bad` on a malformed chunk.
std::optional<size_t> Dechunk(std::string_view buffer, size_t at, std::string& body, bool& bad) {
  while (true) {
    size_t line_end = buffer.find("\r\n", at);
    if (line_end == std::string_view::npos) return std::nullopt;
    std::string_view size_text = buffer.substr(at, line_end - at);
    size_text = size_text.substr(0, size_text.find(';'));
    size_t size = 0;
    // Chunk extensions after ';' are dropped; the size must be entirely hex, so an empty or
    // overflowing size marks the body bad.
    auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
    if (ec != std::errc() || end != size_text.data() + size_text.size()) {
      bad = true;
      return std::nullopt;
    }
    at = line_end + 2;
    if (size == 0) {
      // Trailers, then an empty line.
      while (true) {
        size_t trailer_end = buffer.find("\r\n", at);
        if (trailer_end == std::string_view::npos) return std::nullopt;
        bool empty = trailer_end == at;
        at = trailer_end + 2;
        if (empty) return at;
      }
    }
    // Waits for the data plus its CRLF; those two bytes are skipped, not checked. Example:
    // "5\r\nhello\r\n0\r\n\r\n" appends "hello" and returns the offset after the final empty line.
    if (buffer.size() < at + size + 2) return std::nullopt;
    body.append(buffer.substr(at, size));
    at += size + 2;
  }
}

}  // namespace

Parsed ParseRequest(std::string_view buffer) {
  Parsed parsed;
  size_t head_end = buffer.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return parsed;
  if (!ParseHead(buffer.substr(0, head_end), parsed.request)) {
    parsed.state = Parsed::State::kBad;
    return parsed;
  }
  parsed.head_complete = true;
  const Request& request = parsed.request;
  // Expect and Connection must equal these values as a whole, ignoring case.
  parsed.expects_continue = text::EqualFold(request.Header("Expect"), "100-continue");
  parsed.close_after = text::EqualFold(request.Header("Connection"), "close");

  size_t body_start = head_end + 4;
  if (text::EqualFold(request.Header("Transfer-Encoding"), "chunked")) {
    bool bad = false;
    std::optional<size_t> end = Dechunk(buffer, body_start, parsed.request.body, bad);
    if (bad) parsed.state = Parsed::State::kBad;
    if (!end) {
      // A partial decode is discarded; the next call decodes the body again from its start.
      parsed.request.body.clear();
      return parsed;
    }
    parsed.consumed = *end;
  } else {
    std::string length_text = request.Header("Content-Length");
    size_t length = 0;
    // No Content-Length means an empty body; anything but plain decimal digits is rejected.
    if (!length_text.empty()) {
      auto [end, ec] = std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
      if (ec != std::errc() || end != length_text.data() + length_text.size()) {
        parsed.state = Parsed::State::kBad;
        return parsed;
      }
    }
    if (buffer.size() < body_start + length) return parsed;
    parsed.request.body = std::string(buffer.substr(body_start, length));
    // Bytes past the body stay in the buffer as the start of the next pipelined request.
    parsed.consumed = body_start + length;
  }
  parsed.state = Parsed::State::kComplete;
  return parsed;
}

// Case-insensitive, first match wins; an absent header and an empty one both give an empty string.
std::string Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::EqualFold(key, name)) return value;
  }
  return {};
}

}  // namespace quorvel::testhttp
