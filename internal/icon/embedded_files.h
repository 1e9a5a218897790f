#pragma once

// The table the build generates from the files under internal/icon/assets.

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvel::icon {

struct EmbeddedFile {
  std::string_view path;  // e.g. "assets/icon/globe.png"
  std::span<const std::uint8_t> bytes;
};

// One entry per file, sorted by path.
extern const std::span<const EmbeddedFile> kEmbeddedFiles;

}  // namespace quorvel::icon
