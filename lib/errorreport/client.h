#pragma once

// One error-reporting client: events are queued and POSTed as envelopes by a sender thread of
// its own. Capturing never blocks on the network; when the queue is full, new events are dropped.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "lib/errorreport/dsn.h"
#include "lib/errorreport/event.h"
#include "lib/errorreport/report.h"

namespace quorvel::errorreport {

class Client {
 public:
  // Fails when the DSN is malformed (without the DSN in the error).
  static Result<std::unique_ptr<Client>> New(const Options& options, const SendOptions& send = {});

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // Stops the sender: events still queued are abandoned and a POST in flight is aborted.
  ~Client();

  void CaptureMessage(std::string_view message);
  void CaptureFailure(std::string_view type, std::string_view value, std::string_view stack);
  bool Flush(std::chrono::milliseconds timeout);
  Stats Statistics() const;

 private:
  Client(Dsn dsn, EventContext context, SendOptions send);
  void Enqueue(Event event);
  void SendLoop(std::stop_token stop);
  // One POST; true when the service accepted the envelope.
  bool Post(const std::string& envelope, const std::stop_token& stop) const;

  const Dsn dsn_;
  const EventContext context_;
  const SendOptions send_;

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;  // queue or in-flight state changed
  std::deque<Event> queue_;
  bool in_flight_ = false;
  Stats stats_;

  std::jthread sender_;  // last: stopped and joined before the members above go
};

}  // namespace quorvel::errorreport
