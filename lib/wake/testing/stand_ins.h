#pragma once

// For tests: logind and NetworkManager as the wake watcher hears them, on a bus of the test's own.
// Each owns its service's name (unless made as an impostor, which sends the same signals without
// owning it) and emits the service's signal from the service's object.

#include <cstdint>
#include <memory>
#include <string>

#include "lib/errors/error.h"

namespace sdbus {
class IConnection;
class IObject;
class IProxy;
}  // namespace sdbus

namespace quorvel::wake::test {

class StandIn {
 public:
  // An empty `destination` broadcasts; a unique name sends the signal to that connection alone.
  static Result<std::unique_ptr<StandIn>> Logind(const std::string& busAddress, bool ownName = true);
  static Result<std::unique_ptr<StandIn>> NetworkManager(const std::string& busAddress, bool ownName = true);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // logind: PrepareForSleep(start).
  void PrepareForSleep(bool start, const std::string& destination = "");
  // NetworkManager: StateChanged(state).
  void StateChanged(std::uint32_t state, const std::string& destination = "");
  // Returns once the bus has passed on everything sent before: what another connection sends
  // afterwards reaches a listener after it.
  void RoundTrip();

 private:
  StandIn() = default;
  static Result<std::unique_ptr<StandIn>> Start(const std::string& busAddress, const std::string& service,
                                                const std::string& path, const std::string& interface,
                                                const std::string& signal, const std::string& signature, bool ownName);
  template <class Value>
  void Emit(const std::string& signal, const Value& value, const std::string& destination);

  std::string interface_;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> object_;
  std::unique_ptr<sdbus::IProxy> daemon_;
};

}  // namespace quorvel::wake::test
