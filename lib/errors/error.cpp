#include "lib/errors/error.h"

namespace quorvel {

Error Error::Wrap(std::string_view context, Error cause) {
  Error wrapped(std::string(context) + ": " + cause.message_);
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

const Error& Error::Root() const {
  const Error* e = this;
  while (e->cause_) e = e->cause_.get();
  return *e;
}

int Error::Status() const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->status_ != 0) return e->status_;
  }
  return 0;
}

bool Error::PeerAway() const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->peer_away_) return true;
  }
  return false;
}

}  // namespace quorvel
