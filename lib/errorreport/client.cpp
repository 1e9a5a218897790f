/*
 * Sends error reports in the background. Capture calls build an event and append it to a bounded
 * queue under mutex_. One sender thread takes events one at a time, posts each as an envelope and
 * counts it as sent or failed. The condition variable changed_ wakes the sender on new events and
 * wakes Flush when work finishes, with in_flight_ covering the event being posted. Destruction
 * requests a stop, which also aborts a transfer in progress.
 */
#include "lib/errorreport/client.h"

#include <string>

#include "lib/http/client.h"

namespace quorvel::errorreport {

Result<std::unique_ptr<Client>> Client::New(const Options& options, const SendOptions& send) {
  auto dsn = ParseDsn(options.dsn);
  if (!dsn) return std::unexpected(dsn.error());
  EventContext context{
      .server_name = options.server_name, .environment = options.environment, .release = options.release};
  return std::unique_ptr<Client>(new Client(std::move(*dsn), std::move(context), send));
}

Client::Client(Dsn dsn, EventContext context, SendOptions send)
    : dsn_(std::move(dsn)), context_(std::move(context)), send_(send) {
  sender_ = std::jthread([this](std::stop_token stop) { SendLoop(stop); });
}

Client::~Client() {
  sender_.request_stop();
  changed_.notify_all();
}

void Client::CaptureMessage(std::string_view message) {
  Enqueue(MessageEvent(context_, message, std::chrono::system_clock::now()));
}

void Client::CaptureFailure(std::string_view type, std::string_view value, std::string_view stack) {
  Enqueue(FailureEvent(context_, type, value, stack, std::chrono::system_clock::now()));
}

void Client::Enqueue(Event event) {
  {
    std::lock_guard lock(mutex_);
    // When the queue is full, the new event is dropped rather than the oldest, and only counted. A
    // queue_limit of 0 drops every event.
    if (queue_.size() >= send_.queue_limit) {
      ++stats_.dropped;
      return;
    }
    queue_.push_back(std::move(event));
  }
  changed_.notify_all();
}

bool Client::Flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Flush waits for both an empty queue and no post in progress, so an event taken off the queue
  // but not yet sent still holds it back. It returns false when the timeout passes first.
  return changed_.wait_for(lock, timeout, [&] { return queue_.empty() && !in_flight_; });
}

Stats Client::Statistics() const {
  std::lock_guard lock(mutex_);
  Stats stats = stats_;
  stats.queued = queue_.size();
  return stats;
}

void Client::SendLoop(std::stop_token stop) {
  while (true) {
    Event event;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, stop, [&] { return !queue_.empty(); });
      // The wait also ends on a stop request, so the stop is checked before the queue is touched.
      // Events still queued are then not sent.
      if (stop.stop_requested()) return;
      event = std::move(queue_.front());
      queue_.pop_front();
      in_flight_ = true;
    }
    bool sent = Post(Envelope(event, std::chrono::system_clock::now()), stop);
    {
      std::lock_guard lock(mutex_);
      in_flight_ = false;
      ++(sent ? stats_.sent : stats_.failed);
    }
    changed_.notify_all();
  }
}

bool Client::Post(const std::string& envelope, const std::stop_token& stop) const {
  http::Request request;
  request.method = "POST";
  request.url = dsn_.EnvelopeUrl();
  request.headers = {"Content-Type: application/x-sentry-envelope",
                     "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=" + std::string(kClientName) + "/" +
                         std::string(kClientVersion) + ", sentry_key=" + dsn_.public_key};
  request.user_agent = std::string(kClientName) + "/" + std::string(kClientVersion);
  request.body = envelope;
  request.connect_timeout = send_.connect_timeout;
  request.total_timeout = send_.send_timeout;
  // The service's answer is not read; its status is all that counts.
  request.head_only = true;
  // Aborts the transfer once the client is being destroyed.
  request.stop = stop;
  auto reply = http::Send(request);
  // Only a 2xx status counts as sent; a transport error or any other status counts as failed.
  return reply && reply->status >= 200 && reply->status < 300;
}

}  // namespace quorvel::errorreport
