#pragma once

// What the simulated cloud does with one sign-in: refuse it outright, or answer its polls from a
// script of steps, the last of which repeats.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.h"

namespace quorvel::simcloud {

struct Step {
  enum class Kind {
    Status,   // 200 with {"status": text}; "authorized" also carries a token
    NoEmail,  // "authorized" with a token that has no "user_email"
    Http,     // this HTTP status with a JSON error body
    Garbage,  // 200 with a body that is not JSON
    Hang,     // read the request and never answer
  } kind = Kind::Status;
  std::string status;  // Status: the status text
  int http = 0;        // Http: the status code

  bool operator==(const Step&) const = default;
};

struct Outcome {
  // The device authorization request itself is answered with this status when set.
  std::optional<int> reject_status;
  std::vector<Step> polls;  // never empty unless rejected

  bool operator==(const Outcome&) const = default;
};

// Reads an outcome:
//   approve[:K]     K polls "waiting", then "authorized"          (approve = approve:0)
//   refuse[:K]      K polls "waiting", then "not_authorized"
//   wait            "waiting" for ever
//   no-email[:K]    K polls "waiting", then a token without "user_email"
//   reject:STATUS   the device authorization request is answered STATUS (401, 500, ...)
//   fail:STATUS     every poll is answered STATUS
//   hang            polls are read and never answered
//   script:S1,S2,.. polls answered in turn; each S is a status word (waiting, authorized,
//                   not_authorized, anything else), no-email, garbage, hang, or a 3-digit status
Result<Outcome> ParseOutcome(std::string_view text);

}  // namespace quorvel::simcloud
