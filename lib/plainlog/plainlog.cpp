#include "lib/plainlog/plainlog.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>

namespace quorvel::plainlog {
namespace {

std::atomic<std::FILE*> output{nullptr};
std::mutex write_mutex;

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xf];
}

// Length of the well-formed UTF-8 sequence at the start of `text`, 0 when it is not one.
size_t utf8Length(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](size_t i) { return i < text.size() && (byte(i) & 0xc0) == 0x80; };
  const unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return continuation(1) ? 2 : 0;
  if (lead >= 0xe0 && lead <= 0xef) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xe0 && byte(1) < 0xa0) return 0;  // overlong
    if (lead == 0xed && byte(1) > 0x9f) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xf0 && byte(1) < 0x90) return 0;  // overlong
    if (lead == 0xf4 && byte(1) > 0x8f) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t length = utf8Length(text.substr(i));
    if (length == 0) {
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
    } else if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      // U+0080 to U+009F: C1 controls, which some terminals obey.
      appendHex(out, "\\u", static_cast<unsigned char>(text[i + 1]), 4);
      i += 2;
    } else {
      out.append(text.substr(i, length));
      i += length;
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
