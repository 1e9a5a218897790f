#include "internal/service/reply_cache.h"

#include <exception>
#include <functional>
#include <string_view>
#include <utility>

#include "internal/service/json_codec.h"

namespace quorvel::service {
namespace {

constexpr std::size_t kSpareBytes = std::size_t{4} << 20;

// The decoder grows each list by doubling, so a list of a hundred services keeps room for 128;
// over thousands of services that is hundreds of kilobytes held for as long as the record is.
// Done once per decoded reply, never for an unchanged one.
void FitLists(StateResponse& state) {
  for (Peer& peer : state.Peers) peer.Services.shrink_to_fit();
  state.Peers.shrink_to_fit();
  state.ManagedNetworkInterfaces.shrink_to_fit();
  state.ManagedRoutes.shrink_to_fit();
}

}  // namespace

StateResult StateReplyCache::Get(const ReadBody& read) {
  std::unique_lock lock(mu_);
  if (flight_) {
    const std::shared_ptr<Flight> joined = flight_;
    ++joined->sharers;
    landed_.wait(lock, [&] { return joined->done; });
    return joined->result;
  }
  const auto flight = std::make_shared<Flight>();
  flight_ = flight;
  lock.unlock();

  StateResult result = std::unexpected(Error("no reply yet"));
  try {
    result = ReadAndDecode(read);
  } catch (const std::exception& e) {
    // The callers waiting for this read must be let go whatever happens to it.
    result = Fail(std::string("failed to read state: ") + e.what());
  }

  lock.lock();
  flight->result = result;
  flight->done = true;
  flight_.reset();
  landed_.notify_all();
  return result;
}

std::size_t StateReplyCache::Sharers() {
  std::lock_guard lock(mu_);
  return flight_ ? flight_->sharers : 0;
}

StateResult StateReplyCache::ReadAndDecode(const ReadBody& read) {
  std::string buffer;
  {
    std::lock_guard lock(mu_);
    buffer = std::move(spare_);
  }
  auto body = read(&buffer);
  if (!body) return std::unexpected(body.error());
  // A 64-bit digest with the length stands in for the bytes, which may be tens of megabytes. The
  // service is the authority on its state either way: a collision could only keep an older copy.
  const Digest digest{body->size(), std::hash<std::string_view>{}(*body)};
  StateResult held = std::unexpected(Error("no record held"));
  {
    std::lock_guard lock(mu_);
    if (state_ && digest == digest_) {
      held = state_;
    } else if (state_.use_count() == 1) {
      // Nobody else keeps the old record: let go of it before decoding the new one, so that it,
      // the new one and the device state's held record are never in memory all at once. One
      // that a holder keeps costs nothing more here and stays for an unchanged reply.
      state_.reset();
    }
  }
  if (held) {
    KeepStorage(std::move(*body));
    return held;
  }
  auto decoded = DecodeJson<StateResponse>(*body);
  KeepStorage(std::move(*body));
  if (!decoded) return Fail("failed to decode response body: " + decoded.error().Message());
  FitLists(*decoded);
  auto state = std::make_shared<const StateResponse>(std::move(*decoded));
  std::lock_guard lock(mu_);
  digest_ = digest;
  state_ = state;
  return state;
}

void StateReplyCache::KeepStorage(std::string done) {
  // A huge reply's pages go back at once; only a buffer of a usual size is kept warm.
  if (done.capacity() > kSpareBytes) return;
  std::lock_guard lock(mu_);
  spare_ = std::move(done);
}

}  // namespace quorvel::service
