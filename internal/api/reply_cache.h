#pragma once

// The last /state reply's bytes with the record decoded from them. The service sends the same
// large reply every few seconds while nothing happens; equal bytes give back the same object
// without decoding or comparing anything again. Safe from any thread.

#include <memory>
#include <mutex>
#include <string>

#include "internal/api/records.h"
#include "lib/errors/error.h"

namespace quorvel::api {

class StateReplyCache {
 public:
  // The record of `body`: the held one when the bytes are the held reply's, otherwise freshly
  // decoded (and then held). The error is the decoder's cause alone.
  Result<std::shared_ptr<const StateResponse>> Decode(std::string body);
  // A buffer to read the next reply into: the storage of a reply done with, so that a reply read
  // every few seconds reuses pages already in memory (empty the first time).
  std::string TakeBuffer();

 private:
  std::mutex mu_;
  std::string body_;                            // guarded by mu_
  std::shared_ptr<const StateResponse> state_;  // guarded by mu_; decoded from body_
  std::string spare_;                           // guarded by mu_; only its storage counts
};

}  // namespace quorvel::api
