#pragma once

// The /state reads of one client. One read is in flight at a time: a caller that comes while
// another reads waits for that read and shares its result, so overlapping refreshes never hold
// several large replies at once. The last record is kept with a digest of its bytes: the service
// sends the same large reply every few seconds while nothing happens, and equal bytes give back
// the same object without decoding or comparing anything again. Safe from any thread.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "internal/service/records.h"
#include "lib/errors/error.h"

namespace quorvel::service {

using StateResult = Result<std::shared_ptr<const StateResponse>>;

class StateReplyCache {
 public:
  // Reads one reply's body; `storage` is a buffer to read it into (empty, or the storage of a
  // reply done with).
  using ReadBody = std::function<Result<std::string>(std::string* storage)>;

  // The record of the body `read` gives (or of the read already in flight): the held one when the
  // bytes are the held reply's, otherwise freshly decoded. Errors are those of `read`, or
  // "failed to decode response body: <cause>".
  StateResult Get(const ReadBody& read);
  // How many callers wait for the read in flight (for tests and diagnostics).
  std::size_t Sharers();

 private:
  struct Flight {
    bool done = false;
    std::size_t sharers = 0;
    StateResult result = std::unexpected(Error("no reply yet"));
  };
  struct Digest {
    std::size_t size = 0;
    std::size_t hash = 0;
    bool operator==(const Digest&) const = default;
  };

  StateResult ReadAndDecode(const ReadBody& read);
  void KeepStorage(std::string done);

  std::mutex mu_;
  std::condition_variable landed_;
  std::shared_ptr<Flight> flight_;              // guarded by mu_; the read in progress
  Digest digest_;                               // guarded by mu_; of the bytes state_ came from
  std::shared_ptr<const StateResponse> state_;  // guarded by mu_
  std::string spare_;                           // guarded by mu_; only its storage counts
};

}  // namespace quorvel::service
