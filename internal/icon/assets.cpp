/*
 * Serves the assets built into the program from the generated table: ReadAsset returns the bytes
 * of the entry whose path matches exactly, and AssetPaths lists each entry's path in table order.
 */
#include "internal/icon/assets.h"

#include <algorithm>
#include <string>

#include "internal/icon/embedded_files.h"

namespace quorvel::icon {

Result<std::span<const std::uint8_t>> ReadAsset(std::string_view path) {
  // Linear scan with exact string comparison and no path normalisation.
  const auto found = std::ranges::find(kEmbeddedFiles, path, &EmbeddedFile::path);
  if (found == kEmbeddedFiles.end()) {
    return Fail("open " + std::string(path) + ": file does not exist");
  }
  return found->bytes;
}

std::vector<std::string_view> AssetPaths() {
  std::vector<std::string_view> paths;
  paths.reserve(kEmbeddedFiles.size());
  for (const auto& file : kEmbeddedFiles) {
    paths.push_back(file.path);
  }
  return paths;
}

}  // namespace quorvel::icon
