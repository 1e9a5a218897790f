#pragma once

// Errors as values: a short lower-case message, optionally wrapping the error that caused it,
// and an optional status code set by the producer (a gRPC status code, an HTTP status, ...).

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quorvel {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, int status = 0) : message_(std::move(message)), status_(status) {}

  // "context: cause", keeping the cause for inspection.
  static Error Wrap(std::string_view context, Error cause);

  const std::string& Message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* Cause() const { return cause_.get(); }
  // The innermost error of the chain (this error when nothing is wrapped).
  const Error& Root() const;
  // The producer's status code; when this error has none, the first one found down the chain.
  int Status() const;

  // Marks a failure that is expected while a peer is away (its socket missing or refusing
  // connections): worth a log line, not a stack trace.
  Error& MarkPeerAway() {
    peer_away_ = true;
    return *this;
  }
  // Whether this error, or one it wraps, is so marked.
  bool PeerAway() const;

  bool operator==(const Error& other) const { return message_ == other.message_; }

 private:
  std::string message_;
  int status_ = 0;
  bool peer_away_ = false;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// Result of an operation that returns nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, int status = 0) {
  return std::unexpected(Error(std::move(message), status));
}

inline std::unexpected<Error> Fail(std::string_view context, Error cause) {
  return std::unexpected(Error::Wrap(context, std::move(cause)));
}

}  // namespace quorvel
