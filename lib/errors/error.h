#pragma once

// Errors as values: a short lower-case message, optionally wrapping the error that caused it, and an
// optional typed code set by the producer. A code carries its domain, so an HTTP 14 never reads as
// gRPC UNAVAILABLE and a file step never reads as gRPC CANCELLED.

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel {

enum class Domain : std::uint8_t {
  kNone,      // no code
  kApp,       // a code one of our modules defines for its callers (named in its header, see NewCode)
  kHttp,      // an HTTP status
  kGrpc,      // a gRPC status code
  kFile,      // a step of a file operation (named in its module's header, see NewCode)
  kSystem,    // an errno value
  kSentinel,  // identity of a fixed error (see Error::Sentinel)
};

struct Code {
  Domain domain = Domain::kNone;
  int value = 0;

  explicit operator bool() const { return domain != Domain::kNone; }
  friend bool operator==(const Code&, const Code&) = default;
};

constexpr Code HttpCode(int status) { return {Domain::kHttp, status}; }
constexpr Code GrpcCode(int code) { return {Domain::kGrpc, code}; }
constexpr Code SystemCode(int error_number) { return {Domain::kSystem, error_number}; }

// A code that no other call hands out, for the domains whose numbers are ours (kApp, kFile).
// A module names each of its codes once, `inline const Code kNoTool = NewCode(Domain::kApp);`, so
// two modules can never pick the same number. The numbers differ from run to run: compare codes,
// never store or send their values.
Code NewCode(Domain domain);

// "http 404", "grpc 14", "none".
std::string ToString(Code code);

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Code code) : message_(std::move(message)), code_(code) {}

  // A fixed error recognised by its identity, never by its text: each call makes a new code
  // (NewCode of Domain::kSentinel).
  // Keep the result in a function-local static and compare with Is().
  static Error Sentinel(std::string message);

  // "context: cause", keeping the cause for inspection.
  static Error Wrap(std::string_view context, Error cause);

  const std::string& Message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* Cause() const { return cause_.get(); }
  // The innermost error of the chain (this error when nothing is wrapped).
  const Error& Root() const;
  // The producer's code; when this error has none, the first one found down the chain.
  Code GetCode() const;
  // Whether this error or one it wraps carries `code` (a sentinel's code for Is(sentinel)).
  bool Is(Code code) const;
  bool Is(const Error& sentinel) const;

  // Marks a failure that is expected while a peer is away (its socket missing or refusing
  // connections): worth a log line, not a stack trace.
  Error& MarkPeerAway() {
    peer_away_ = true;
    return *this;
  }
  // Whether this error, or one it wraps, is so marked.
  bool PeerAway() const;

 private:
  std::string message_;
  Code code_;
  bool peer_away_ = false;
  std::shared_ptr<const Error> cause_;
};

// A value or the error that stopped it. Ignoring one drops an error on the floor, so the compiler
// warns: log it, pass it up, or discard it with a comment saying why.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}  // NOLINT: implicit
};

// Result of an operation that returns nothing but may fail.
using Status = Result<void>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }

inline std::unexpected<Error> Fail(std::string message, Code code) {
  return std::unexpected(Error(std::move(message), code));
}

inline std::unexpected<Error> Fail(std::string_view context, Error cause) {
  return std::unexpected(Error::Wrap(context, std::move(cause)));
}

// "message [http 404]": for logs of tests and for gtest's failure messages.
std::ostream& operator<<(std::ostream& os, const Error& error);

}  // namespace quorvel

// Passes a failed Status or Result up to the caller (whose return type is any Result); goes on otherwise.
#define QUORVEL_RETURN_IF_ERROR(expr)                              \
  do {                                                             \
    if (auto quorvel_checked_ = (expr); !quorvel_checked_) {       \
      return std::unexpected(std::move(quorvel_checked_).error()); \
    }                                                              \
  } while (false)
