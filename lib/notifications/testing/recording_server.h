#pragma once

// A notification server for tests: owns org.freedesktop.Notifications on a bus, records every call,
// answers with ids of its own and emits the signals a real server sends when told to.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/errors/error.h"

namespace sdbus {
class IConnection;
class IObject;
}  // namespace sdbus

namespace quorvel::notifications::test {

struct Received {
  std::uint32_t id = 0;  // the id the server answered with
  std::string appName;
  std::uint32_t replacesId = 0;
  std::string appIcon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;          // key, label, key, label, ...
  std::map<std::string, std::string> hints;  // values as text: "2" for a byte, "true", strings as given
  std::int32_t expireTimeout = 0;
};

class RecordingServer {
 public:
  static Result<std::unique_ptr<RecordingServer>> Start(const std::string& busAddress);
  ~RecordingServer();  // gives the name up

  // Notify calls are left unanswered while stalled (a hung server).
  void SetStalled(bool stalled);

  std::vector<Received> Notifications() const;
  std::vector<std::uint32_t> CloseCalls() const;
  // Waits until `count` Notify calls arrived; false after `timeout`.
  bool WaitForNotifications(std::size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForCloseCalls(std::size_t count, std::chrono::milliseconds timeout) const;

  void InvokeAction(std::uint32_t id, const std::string& key);
  void CloseNotification(std::uint32_t id, std::uint32_t reason);

 private:
  RecordingServer() = default;
  void Export();

  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> object_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stalled_ = false;
  std::uint32_t next_id_ = 1;
  std::vector<Received> received_;
  std::vector<std::uint32_t> close_calls_;
};

}  // namespace quorvel::notifications::test
