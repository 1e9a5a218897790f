/*
 * Tests the key classes and the Base64 helpers. It checks fixed encodings of two known keys and a
 * round trip through FromB64. It also checks rejection of malformed text, and encoding and
 * decoding of inputs of zero to four bytes, which covers each amount of padding.
 */
#include "lib/nacl/keys.h"

#include <gtest/gtest.h>

namespace quorvel::nacl {
namespace {

// Bytes 0 through 31, so each position of the key can be told apart in the encoding.
RawKey Counting() {
  RawKey raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i);
  return raw;
}

TEST(Keys, B64IsPaddedStandardBase64OfTheRawBytes) {
  const PublicKey pub(Counting());
  EXPECT_EQ(pub.B64(), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  // 32 bytes is ten full groups and two bytes left over, so 44 characters ending in one '='.
  EXPECT_EQ(pub.B64().size(), 44u);
  RawKey ones{};
  ones.fill(0xff);
  const PrivateKey priv(ones, pub);
  EXPECT_EQ(priv.B64(), "//////////////////////////////////////////8=");
  EXPECT_EQ(priv.Public(), pub);
  EXPECT_EQ(priv.Raw(), ones);
}

TEST(Keys, FromB64RoundTripsAndRejectsMalformedText) {
  const PublicKey pub(Counting());
  EXPECT_EQ(PublicKey::FromB64(pub.B64()), pub);
  // Refused in turn: a text with too few bytes, one whose length is not a multiple of four, one
  // with nonzero bits under its padding, one with a character outside the alphabet, and one with
  // '=' inside the text.
  for (const char* bad :
       {"", "AAEC", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9=",
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh*=", "AA=CAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}) {
    EXPECT_FALSE(PublicKey::FromB64(bad).has_value()) << bad;
  }
}

TEST(Keys, Base64PaddingCases) {
  const struct {
    std::string raw, encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64(reinterpret_cast<const std::uint8_t*>(c.raw.data()), c.raw.size()), c.encoded);
    EXPECT_EQ(DecodeBase64(c.encoded), c.raw);
  }
}

}  // namespace
}  // namespace quorvel::nacl
