// Any bytes as a token: decoding must not crash; a decoded token's claims hold numbers only as
// doubles and survive being encoded again; base64url round-trips; every error text is a fixed one, so none quotes the
// input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "lib/jwt/base64url.h"
#include "lib/jwt/jwt.h"

using namespace quorvel::jwt;

namespace {

bool OnlyDoubles(const nlohmann::json& value) {
  if (value.is_number_integer() || value.is_number_unsigned()) return false;
  if (value.is_structured()) {
    for (const auto& member : value) {
      if (!OnlyDoubles(member)) return false;
    }
  }
  return true;
}

// Every error text is one of the decoder's fixed texts with at most a number in it, so nothing
// of the input (a secret) can be in it.
std::string WithoutDigits(std::string_view text) {
  std::string shape;
  for (const char c : text) {
    if (c < '0' || c > '9') shape.push_back(c);
  }
  return shape;
}

void CheckErrorText(const quorvel::Error& error) {
  static const std::set<std::string> kShapes = {
      "token contains an invalid number of segments",
      WithoutDigits("illegal base64 data at input byte "),
      "header is not valid JSON (syntax error at byte )",
      "header is not valid JSON (number out of range)",
      "header is not valid JSON",
      "header is nested too deeply",
      "header is not a JSON object",
      "payload is not valid JSON (syntax error at byte )",
      "payload is not valid JSON (number out of range)",
      "payload is not valid JSON",
      "payload is nested too deeply",
      "payload is not a JSON object",
  };
  if (!kShapes.contains(WithoutDigits(error.Message()))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (DecodeBase64Url(EncodeBase64Url(text)).value_or("<failed>") != text) std::abort();
  if (auto bytes = DecodeBase64Url(text); !bytes) CheckErrorText(bytes.error());

  auto decoded = DecodeUnverified(text);
  if (!decoded) {
    CheckErrorText(decoded.error());
    return 0;
  }
  if (!decoded->header.is_object()) std::abort();
  if (decoded->payload_error) {
    if (!decoded->claims.empty()) std::abort();
    CheckErrorText(*decoded->payload_error);
    return 0;
  }
  nlohmann::json claims = nlohmann::json::object();
  for (const auto& [name, value] : decoded->claims) {
    if (!OnlyDoubles(value)) std::abort();
    claims[name] = value;
  }
  auto again = DecodeUnverified(EncodeUnsigned(claims));
  if (!again || again->payload_error || again->claims != decoded->claims) std::abort();
  return 0;
}
