#pragma once

#include <chrono>
#include <string>

namespace quorvel {

// The local date of `now` as eight digits, year, month, day ("20250507").
std::string LocalDate(std::chrono::system_clock::time_point now);

}  // namespace quorvel
