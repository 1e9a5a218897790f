#pragma once

// The read-only asset tree built into the program ("assets/icon/...", "assets/logo/...",
// "assets/offline_icon/..."). Nothing here touches the file system at run time.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lib/errors/error.h"

namespace quorvel::icon {

// The bytes of the asset at `path` (relative, '/'-separated, e.g. "assets/icon/globe.png"); they live
// as long as the program. A path that names no asset is an error.
Result<std::span<const std::uint8_t>> ReadAsset(std::string_view path);

// Every asset path, sorted.
std::vector<std::string_view> AssetPaths();

}  // namespace quorvel::icon
