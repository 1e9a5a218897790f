#pragma once

// 32-byte key wrappers. The raw bytes stay inside; B64() gives the standard padded Base64 text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::nacl {

inline constexpr std::size_t kKeySize = 32;
using RawKey = std::array<std::uint8_t, kKeySize>;

class PublicKey {
 public:
  PublicKey() = default;
  explicit PublicKey(const RawKey& raw) : raw_(raw) {}

  // Parses standard padded Base64 of exactly 32 bytes; nullopt for anything else.
  static std::optional<PublicKey> FromB64(std::string_view text);

  const RawKey& Raw() const { return raw_; }
  std::string B64() const;

  bool operator==(const PublicKey&) const = default;

 private:
  RawKey raw_{};
};

class PrivateKey {
 public:
  PrivateKey() = default;
  PrivateKey(const RawKey& raw, PublicKey public_key) : raw_(raw), public_(public_key) {}

  const RawKey& Raw() const { return raw_; }
  std::string B64() const;
  const PublicKey& Public() const { return public_; }

 private:
  RawKey raw_{};
  PublicKey public_;
};

// Standard Base64 with padding.
std::string EncodeBase64(const std::uint8_t* data, std::size_t size);
// Strict decoding of standard padded Base64; nullopt on any malformed input.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace quorvel::nacl
