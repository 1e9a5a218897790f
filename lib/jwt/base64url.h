#pragma once

// Base64 with the URL-safe alphabet, the form JSON Web Token segments use. Padding is optional.

#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace quorvel::jwt {

// Decodes `segment`; missing "=" padding is supplied, padding that is present must be right.
// Errors read "illegal base64 data at input byte N" (N counts from 0).
Result<std::string> DecodeBase64Url(std::string_view segment);

// Encodes without padding.
std::string EncodeBase64Url(std::string_view bytes);

}  // namespace quorvel::jwt
