#include "lib/errorreport/client.h"

#include <curl/curl.h>

#include <string>

namespace quorvel::errorreport {
namespace {

std::once_flag curl_ready;

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// Aborts the transfer once the client is being destroyed.
int AbortWhenStopping(void* stop_token, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(stop_token)->stop_requested() ? 1 : 0;
}

}  // namespace

Result<std::unique_ptr<Client>> Client::New(const Options& options, const SendOptions& send) {
  auto dsn = ParseDsn(options.dsn);
  if (!dsn) return std::unexpected(dsn.error());
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  EventContext context{.server_name = options.server_name, .environment = options.environment,
                       .release = options.release};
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
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return false;
  std::string url = dsn_.EnvelopeUrl();
  std::string auth = "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=" + std::string(kClientName) + "/" +
                     std::string(kClientVersion) + ", sentry_key=" + dsn_.public_key;
  std::string agent = std::string(kClientName) + "/" + std::string(kClientVersion);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  for (const char* header : {"Content-Type: application/x-sentry-envelope", auth.c_str()}) {
    curl_slist* appended = curl_slist_append(headers.get(), header);
    if (appended == nullptr) return false;
    headers.release();
    headers.reset(appended);
  }

  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, envelope.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(send_.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(send_.send_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &AbortWhenStopping);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &stop);
  if (curl_easy_perform(handle) != CURLE_OK) return false;
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status < 300;
}

}  // namespace quorvel::errorreport
