/*
 * Hands out codes from one process-wide atomic counter and builds errors as chains, each wrapper
 * holding its cause through a shared pointer to a const Error. GetCode, Is and PeerAway walk the
 * chain from the outermost error inward, so a wrapper's own fields are seen before those of
 * anything it wraps.
 */
#include "lib/errors/error.h"

#include <atomic>
#include <ostream>

namespace quorvel {
namespace {

// One counter for every code handed out, sentinels included, so that no value repeats in any domain.
constinit std::atomic<int> last_code{0};

std::string_view DomainName(Domain domain) {
  switch (domain) {
    case Domain::kNone: return "none";
    case Domain::kApp: return "app";
    case Domain::kHttp: return "http";
    case Domain::kGrpc: return "grpc";
    case Domain::kFile: return "file step";
    case Domain::kSystem: return "errno";
    case Domain::kSentinel: return "sentinel";
  }
  // Reached only for a value outside the listed enumerators, since every case returns.
  return "unknown";
}

}  // namespace

std::string ToString(Code code) {
  // Any kNone code prints "none" whatever its value; HttpCode(404) gives "http 404".
  if (!code) return "none";
  return std::string(DomainName(code.domain)) + " " + std::to_string(code.value);
}

// Pre-increment makes the first code handed out 1.
Code NewCode(Domain domain) { return Code{domain, ++last_code}; }

Error Error::Sentinel(std::string message) { return Error(std::move(message), NewCode(Domain::kSentinel)); }

Error Error::Wrap(std::string_view context, Error cause) {
  // The full text is composed here, so Message() never has to walk the chain.
  Error wrapped(std::string(context) + ": " + cause.message_);
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

const Error& Error::Root() const {
  const Error* e = this;
  while (e->cause_) e = e->cause_.get();
  return *e;
}

Code Error::GetCode() const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->code_) return e->code_;
  }
  return {};
}

bool Error::Is(Code code) const {
  if (!code) return false;
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->code_ == code) return true;
  }
  return false;
}

bool Error::Is(const Error& sentinel) const { return Is(sentinel.code_); }

std::ostream& operator<<(std::ostream& os, const Error& error) {
  os << '"' << error.Message() << '"';
  if (const Code code = error.GetCode()) os << " [" << ToString(code) << ']';
  return os;
}

bool Error::PeerAway() const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->peer_away_) return true;
  }
  return false;
}

}  // namespace quorvel
