/*
 * Writes one timestamped line per message, to stderr or to a stream set for tests. Each message is
 * escaped first, so control characters and invalid UTF-8 appear as escapes and never reach the
 * terminal raw. One mutex serializes writes and output changes.
 */
#include "lib/plainlog/plainlog.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>

#include "lib/text/utf8.h"

namespace quorvel::plainlog {
namespace {

std::atomic<std::FILE*> output{nullptr};
std::mutex write_mutex;

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += prefix;
  // Writes `digits` hex digits with the high nibble first; for example 0x1b with 2 digits gives
  // "1b".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xf];
}

}  // namespace

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const text::Utf8Char decoded = text::DecodeUtf8(text, i);
    // A length of 0 marks a byte that starts no valid UTF-8 sequence. It becomes \xNN, and
    // decoding resumes at the very next byte.
    if (decoded.length == 0) {
      appendHex(out, "\\x", c, 2);
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c == '\r') {
      out += "\\r";
      ++i;
    } else if (c == '\t') {
      out += "\\t";
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      appendHex(out, "\\x", c, 2);
      ++i;
    } else if (decoded.code >= 0x80 && decoded.code <= 0x9f) {
      // C1 controls, which some terminals obey.
      appendHex(out, "\\u", static_cast<unsigned>(decoded.code), 4);
      i += decoded.length;
    } else {
      out.append(text.substr(i, decoded.length));
      i += decoded.length;
    }
  }
  return out;
}

void Print(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);

  // Only one trailing newline is dropped; any other newline is escaped as \n, which keeps each
  // entry on a single line.
  if (message.ends_with('\n')) message.remove_suffix(1);
  std::string line = prefix;
  line += Escape(message);
  line += '\n';

  std::lock_guard lock(write_mutex);
  std::FILE* out = output.load();
  if (out == nullptr) out = stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

void SetOutputForTesting(std::FILE* out) {
  // Under the write lock: once this returns, no line is still being written to the old output,
  // so the caller may close it.
  std::lock_guard lock(write_mutex);
  output.store(out);
}

}  // namespace quorvel::plainlog
