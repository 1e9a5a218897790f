#include "lib/jwt/base64url.h"

#include <array>
#include <cstdint>

namespace quorvel::jwt {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int8_t, 256> kValues = [] {
  std::array<int8_t, 256> values{};
  values.fill(-1);
  for (size_t i = 0; i < kAlphabet.size(); ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return values;
}();

std::unexpected<Error> Illegal(size_t at) { return Fail("illegal base64 data at input byte " + std::to_string(at)); }

}  // namespace

Result<std::string> DecodeBase64Url(std::string_view segment) {
  // Padding is optional: a segment whose length is not a multiple of four is read as if the
  // missing "=" were there, so a present but wrong padding still fails.
  std::string padded(segment);
  if (padded.size() % 4 != 0) padded.append(4 - padded.size() % 4, '=');

  std::string out;
  out.reserve(padded.size() / 4 * 3);
  for (size_t quantum = 0; quantum < padded.size(); quantum += 4) {
    uint32_t bits = 0;
    size_t data = 0;  // characters of this quantum before its padding
    for (size_t i = 0; i < 4; ++i) {
      const char c = padded[quantum + i];
      if (c == '=') break;
      const int8_t value = kValues[static_cast<unsigned char>(c)];
      if (value < 0) return Illegal(quantum + i);
      bits |= static_cast<uint32_t>(value) << (18 - 6 * i);
      ++data;
    }
    if (data < 4) {
      // "xx==" or "xxx=", and only as the last quantum.
      if (data < 2) return Illegal(quantum + data);
      for (size_t i = data; i < 4; ++i) {
        if (padded[quantum + i] != '=') return Illegal(quantum + i);
      }
      if (quantum + 4 != padded.size()) return Illegal(quantum + 4);
    }
    out.push_back(static_cast<char>((bits >> 16) & 0xFF));
    if (data >= 3) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (data == 4) out.push_back(static_cast<char>(bits & 0xFF));
  }
  return out;
}

std::string EncodeBase64Url(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t bits = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (n > 1) bits |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (n > 2) bits |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
    for (size_t k = 0; k < n + 1; ++k) out.push_back(kAlphabet[(bits >> (18 - 6 * k)) & 0x3F]);
  }
  return out;
}

}  // namespace quorvel::jwt
