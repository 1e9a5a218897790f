#pragma once

// Reads a JSON Web Token without checking its signature: for a program that only needs to know
// whose token it holds and until when, not to trust it. The signature segment and the header's
// algorithm are never looked at.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/errors/error.h"

namespace quorvel::jwt {

// The payload's members by name. Every number, nested ones included, is held as a double, the
// way a plain JSON reader without integer types would give it.
using Claims = std::map<std::string, nlohmann::json>;

struct Unverified {
  nlohmann::json header;  // always a JSON object
  Claims claims;          // empty when the payload could not be read
  // Why the payload could not be read; the header was fine, so callers may still look at it.
  std::optional<Error> payload_error;
};

// Fails when the token does not have exactly three segments ("token contains an invalid number
// of segments") or when its header is not base64url-encoded JSON of an object. A payload that is
// not base64url JSON of an object leaves the claims empty and sets payload_error. Error texts
// never quote the token.
Result<Unverified> DecodeUnverified(std::string_view token);

// Builds an unsigned token ("<header>.<payload>." with alg "none") from claims, for stand-ins and
// tests that need a well-formed token.
std::string EncodeUnsigned(const nlohmann::json& claims);

}  // namespace quorvel::jwt
