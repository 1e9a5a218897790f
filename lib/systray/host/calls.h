#pragma once

// Small helpers for the host side's calls.

#include <chrono>
#include <exception>
#include <string>
#include <string_view>

#include <sdbus-c++/sdbus-c++.h>

#include "lib/errors/error.h"

namespace quorvel::systray::host {

inline constexpr std::chrono::seconds kCallTimeout{10};

// The error of a failed call, with the bus's error name when it has one.
std::unexpected<Error> FailCall(std::string_view what, const std::exception& e);

// The unique name that owns `name`; empty when none does.
Result<std::string> NameOwner(sdbus::IConnection& connection, const std::string& name);

}  // namespace quorvel::systray::host
