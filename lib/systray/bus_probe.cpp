/*
 * Connects to the given address, or to the user's session bus when the address is empty, then
 * closes the connection, reporting only whether connecting failed.
 */
#include "lib/systray/bus_probe.h"

#include <cstring>

#include <systemd/sd-bus.h>

namespace quorvel::systray {

std::string ProbeBus(const std::string& address) {
  sd_bus* bus = nullptr;
  int r = 0;
  if (address.empty()) {
    r = sd_bus_open_user(&bus);
  } else if ((r = sd_bus_new(&bus)) >= 0 && (r = sd_bus_set_address(bus, address.c_str())) >= 0 &&
             (r = sd_bus_set_bus_client(bus, 1)) >= 0) {
    r = sd_bus_start(bus);
  }
  if (bus != nullptr) sd_bus_flush_close_unref(bus);
  // Each step stops at the first negative return, and sd-bus returns a negative errno, so -r names
  // the failure.
  return r < 0 ? std::string("cannot connect to the bus: ") + std::strerror(-r) : std::string();
}

}  // namespace quorvel::systray
