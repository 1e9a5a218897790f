/*
 * Test helpers that connect to a given bus address, can take a service's well-known name, and
 * export one object with one signal, so that a test can emit signals as that service. Each
 * instance holds its connection, its object and a proxy to the bus daemon. RoundTrip uses that
 * proxy to wait until the bus has passed on the signals emitted before.
 */
#include "lib/wake/testing/stand_ins.h"

#include <exception>

#include <sdbus-c++/sdbus-c++.h>

namespace quorvel::wake::test {

Result<std::unique_ptr<StandIn>> StandIn::Logind(const std::string& busAddress, bool ownName) {
  return Start(busAddress, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
               "PrepareForSleep", "b", ownName);
}

Result<std::unique_ptr<StandIn>> StandIn::NetworkManager(const std::string& busAddress, bool ownName) {
  return Start(busAddress, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
               "org.freedesktop.NetworkManager", "StateChanged", "u", ownName);
}

Result<std::unique_ptr<StandIn>> StandIn::Start(const std::string& busAddress, const std::string& service,
                                                const std::string& path, const std::string& interface,
                                                const std::string& signal, const std::string& signature, bool ownName) {
  // Built with new because the constructor is private, which std::make_unique cannot reach.
  auto standIn = std::unique_ptr<StandIn>(new StandIn());
  standIn->interface_ = interface;
  try {
    standIn->connection_ = sdbus::createSessionBusConnectionWithAddress(busAddress);
    // Without the name, the signals come from a connection that does not own the service, as the
    // impostor case needs.
    if (ownName) standIn->connection_->requestName(service);
    standIn->object_ = sdbus::createObject(*standIn->connection_, path);
    standIn->object_->registerSignal(interface, signal, signature);
    standIn->object_->finishRegistration();
    standIn->daemon_ = sdbus::createProxy(*standIn->connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    standIn->daemon_->finishRegistration();
  } catch (const std::exception& e) {
    // Any sdbus failure during setup ends here, and the partly built instance is destroyed on
    // return.
    return Fail(std::string("failed to start the stand-in for ") + service + ": " + e.what());
  }
  return standIn;
}

// The proxy and the object are released before the connection they were created on.
StandIn::~StandIn() {
  daemon_.reset();
  object_.reset();
  connection_.reset();
}

template <class Value>
void StandIn::Emit(const std::string& signal, const Value& value, const std::string& destination) {
  sdbus::Signal message = object_->createSignal(interface_, signal);
  if (!destination.empty()) message.setDestination(destination);
  message << value;
  object_->emitSignal(message);
}

void StandIn::PrepareForSleep(bool start, const std::string& destination) {
  Emit("PrepareForSleep", start, destination);
}

void StandIn::StateChanged(std::uint32_t state, const std::string& destination) {
  Emit("StateChanged", state, destination);
}

}  // namespace quorvel::wake::test

namespace quorvel::wake::test {

// The bus handles a connection's messages in order: its answer comes after the signals went out.
void StandIn::RoundTrip() {
  std::string id;
  daemon_->callMethod("GetId").onInterface("org.freedesktop.DBus").storeResultsTo(id);
}

}  // namespace quorvel::wake::test
