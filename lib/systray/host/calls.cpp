/*
 * Helpers for host-side bus calls: FailCall turns an exception into an Error carrying the bus's
 * error name and message when it is an sdbus::Error, and NameOwner asks the bus daemon which
 * unique name owns a given name.
 */
#include "lib/systray/host/calls.h"

#include "lib/systray/protocol.h"

namespace quorvel::systray::host {

std::unexpected<Error> FailCall(std::string_view what, const std::exception& e) {
  if (const auto* error = dynamic_cast<const sdbus::Error*>(&e)) {
    return Fail(std::string(what) + ": " + error->getName() + ": " + error->getMessage());
  }
  return Fail(std::string(what) + ": " + e.what());
}

Result<std::string> NameOwner(sdbus::IConnection& connection, const std::string& name) {
  try {
    auto daemon = sdbus::createProxy(connection, protocol::kBusName, protocol::kBusPath);
    auto call = daemon->createMethodCall(protocol::kBusInterface, "GetNameOwner");
    call << name;
    auto reply = daemon->callMethod(call, kCallTimeout);
    std::string owner;
    reply >> owner;
    return owner;
  } catch (const sdbus::Error& e) {
    // A name without an owner is not an error; the empty string is the answer.
    if (e.getName() == protocol::kErrorNameHasNoOwner) return std::string();
    return FailCall("failed to look up the owner of " + name, e);
  } catch (const std::exception& e) {
    return FailCall("failed to look up the owner of " + name, e);
  }
}

}  // namespace quorvel::systray::host
