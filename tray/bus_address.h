#pragma once

// D-Bus addresses as the tray passes them on and compares them. An address may carry the bus's
// guid ("unix:path=/run/user/1000/bus,guid=..."): a client then accepts only that daemon, so after a
// restart of the session bus (a new daemon, a new guid) it would never connect again. And the same
// bus may be spelled in several ways (with or without the guid, keys in another order, escaped
// characters), which must not look like two sessions.

#include <string>
#include <string_view>

namespace quorvel {

// `address` without its guid keys, otherwise as given. Empty stays empty.
std::string WithoutGuid(std::string_view address);

// One spelling per bus: each address of the list with its values unescaped, without the guid and
// with its keys in order. Addresses that cannot be parsed are kept as they are.
std::string NormalizedBusAddress(std::string_view address);

}  // namespace quorvel
