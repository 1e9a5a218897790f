/*
 * Standard padded Base64 encoding and strict decoding, which the key classes use to print and
 * parse their 32 raw bytes. Encoding packs up to three bytes into a 24-bit chunk and writes four
 * alphabet characters, with '=' for each missing byte. Decoding takes four characters at a time
 * and refuses a wrong length, padding anywhere but the end, a character outside the alphabet, or
 * nonzero bits left below the last byte.
 */
#include "lib/nacl/keys.h"

namespace quorvel::nacl {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the 6-bit value of an alphabet character, or -1 for any other byte, '=' included.
int SextetOf(char c) {
  const auto pos = kAlphabet.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

}  // namespace

std::string EncodeBase64(const std::uint8_t* data, std::size_t size) {
  std::string out;
  // Four characters for each started group of three bytes: a 32-byte key gives 34 / 3 = 11 groups,
  // so 44 characters.
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::size_t left = size - i;
    std::uint32_t chunk = static_cast<std::uint32_t>(data[i]) << 16;
    if (left > 1) chunk |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (left > 2) chunk |= data[i + 2];
    out += kAlphabet[(chunk >> 18) & 0x3f];
    out += kAlphabet[(chunk >> 12) & 0x3f];
    out += left > 1 ? kAlphabet[(chunk >> 6) & 0x3f] : '=';
    out += left > 2 ? kAlphabet[chunk & 0x3f] : '=';
  }
  return out;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Only the last two places of the final group may be padding; a '=' anywhere else fails
    // SextetOf below.
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (pad == 1 && text[i + 2] == '=') return std::nullopt;  // "x=y=" is not padding
    std::uint32_t chunk = 0;
    for (int k = 0; k < 4 - pad; ++k) {
      const int v = SextetOf(text[i + static_cast<std::size_t>(k)]);
      if (v < 0) return std::nullopt;
      chunk |= static_cast<std::uint32_t>(v) << (18 - 6 * k);
    }
    // Bits below the last full byte must be zero in canonical Base64.
    if ((pad == 1 && (chunk & 0xff) != 0) || (pad == 2 && (chunk & 0xffff) != 0)) return std::nullopt;
    // Two padding characters leave one byte, one leaves two, and none leaves three.
    out += static_cast<char>((chunk >> 16) & 0xff);
    if (pad < 2) out += static_cast<char>((chunk >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(chunk & 0xff);
  }
  return out;
}

std::optional<PublicKey> PublicKey::FromB64(std::string_view text) {
  const auto bytes = DecodeBase64(text);
  // A 44-character text with one '=' is the only shape that decodes to exactly 32 bytes.
  if (!bytes || bytes->size() != kKeySize) return std::nullopt;
  RawKey raw{};
  for (std::size_t i = 0; i < kKeySize; ++i) raw[i] = static_cast<std::uint8_t>((*bytes)[i]);
  return PublicKey(raw);
}

std::string PublicKey::B64() const { return EncodeBase64(raw_.data(), raw_.size()); }

std::string PrivateKey::B64() const { return EncodeBase64(raw_.data(), raw_.size()); }

}  // namespace quorvel::nacl
