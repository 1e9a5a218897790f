#include "internal/api/reply_cache.h"

#include <utility>

#include "internal/api/json_codec.h"

namespace quorvel::api {

Result<std::shared_ptr<const StateResponse>> StateReplyCache::Decode(std::string body) {
  {
    std::lock_guard lock(mu_);
    if (state_ && body == body_) {
      spare_ = std::move(body);
      return state_;
    }
  }
  // Decoded outside the lock: a slow decode must not hold up a caller whose reply is the held one.
  auto decoded = DecodeJson<StateResponse>(body);
  if (!decoded) return std::unexpected(decoded.error());
  auto state = std::make_shared<const StateResponse>(std::move(*decoded));
  std::lock_guard lock(mu_);
  spare_ = std::move(body_);
  body_ = std::move(body);
  state_ = state;
  return state;
}

std::string StateReplyCache::TakeBuffer() {
  std::lock_guard lock(mu_);
  return std::move(spare_);
}

}  // namespace quorvel::api
