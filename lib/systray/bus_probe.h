#pragma once

// sdbus-c++ 1.2 leaks its bus object whenever connecting fails, and a client without a bus retries
// for as long as it runs: try the bus with sd-bus itself before handing it to sdbus-c++.

#include <string>

namespace quorvel::systray {

// Empty when the bus (the user's session bus for an empty address) answers, else why not.
std::string ProbeBus(const std::string& address);

}  // namespace quorvel::systray
