/*
 * Loads the tray's icon set by walking a fixed table that ties each Icons member to a light and a
 * dark asset path, reading both through an AssetReader and storing them in that member. The
 * no-argument LoadIcons reads the embedded assets by copying their bytes into owned Images, while
 * the other overload accepts any reader. ResourceIcon maps a service type string to a role and
 * returns a pointer to that role's Dark image.
 */
#include "internal/icon/icons.h"

#include <array>
#include <utility>

#include "internal/icon/assets.h"

namespace quorvel::icon {
namespace {

struct IconFiles {
  // Pointer to member, so one loop can fill whichever IconPair a row names.
  IconPair Icons::*role;
  std::string_view light;
  std::string_view dark;
};

// Roles drawn once use the same file for both variants.
constexpr std::array<IconFiles, 14> kIconFiles{{
    {&Icons::Connected, "assets/icon/icon-4-white.png", "assets/icon/icon-4-black.png"},
    {&Icons::Disconnected, "assets/offline_icon/offline-icon-white.png", "assets/offline_icon/offline-icon-black.png"},
    {&Icons::Logo, "assets/logo/logo-white.png", "assets/logo/logo-black.png"},
    {&Icons::Orgs, "assets/icon/person.3.png", "assets/icon/person.3.png"},
    {&Icons::SSHSocket, "assets/icon/apple.terminal.png", "assets/icon/apple.terminal.png"},
    {&Icons::DatabaseSocket, "assets/icon/cylinder.split.1x2.png", "assets/icon/cylinder.split.1x2.png"},
    {&Icons::HTTPSocket, "assets/icon/globe.png", "assets/icon/globe.png"},
    {&Icons::VNCSocket, "assets/icon/display.png", "assets/icon/display.png"},
    {&Icons::RDPSocket, "assets/icon/inset.filled.rectangle.on.rectangle.png",
     "assets/icon/inset.filled.rectangle.on.rectangle.png"},
    {&Icons::KubernetesSocket, "assets/icon/helm.png", "assets/icon/helm.png"},
    {&Icons::Elasticsearch, "assets/icon/elasticsearch-light.png", "assets/icon/elasticsearch-black.png"},
    {&Icons::TCPSocket, "assets/icon/cloud.png", "assets/icon/cloud.png"},
    {&Icons::ExitNodeSocket, "assets/icon/rectangle.portrait.and.arrow.right.png",
     "assets/icon/rectangle.portrait.and.arrow.right.png"},
    {&Icons::SnowflakeSocket, "assets/icon/snow-white.png", "assets/icon/snow-black.png"},
}};

// Copies the asset's bytes into an owned Image; a missing path passes on ReadAsset's error
// unchanged.
Result<Image> ReadBuiltIn(std::string_view path) {
  auto bytes = ReadAsset(path);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  return Image(bytes->begin(), bytes->end());
}

}  // namespace

Result<Icons> LoadIcons() { return LoadIcons(ReadBuiltIn); }

Result<Icons> LoadIcons(const AssetReader& read) {
  Icons icons;
  // Rows are read in table order, light before dark, so the returned error names the first path
  // that failed and no later file is read.
  for (const auto& files : kIconFiles) {
    auto light = read(files.light);
    if (!light) {
      return std::unexpected(std::move(light.error()));
    }
    auto dark = read(files.dark);
    if (!dark) {
      return std::unexpected(std::move(dark.error()));
    }
    // A row whose light and dark paths are the same file reads it twice and stores two equal
    // copies.
    icons.*files.role = IconPair{std::move(*light), std::move(*dark)};
  }
  return icons;
}

const Image* ResourceIcon(const Icons& icons, std::string_view serviceType) {
  static constexpr std::array<std::pair<std::string_view, IconPair Icons::*>, 11> kByType{{
      {"ssh", &Icons::SSHSocket},
      {"database", &Icons::DatabaseSocket},
      {"http", &Icons::HTTPSocket},
      {"https", &Icons::HTTPSocket},
      {"vnc", &Icons::VNCSocket},
      {"rdp", &Icons::RDPSocket},
      {"kubernetes", &Icons::KubernetesSocket},
      {"elasticsearch", &Icons::Elasticsearch},
      {"tcp", &Icons::TCPSocket},
      {"tls", &Icons::TCPSocket},
      {"snowflake", &Icons::SnowflakeSocket},
  }};
  // Linear, case-sensitive scan: e.g. "tls" reaches TCPSocket, while "RDP" or "exitnode" fall
  // through to nullptr; the result is only valid while `icons` lives.
  for (const auto& [type, role] : kByType) {
    if (type == serviceType) {
      return &(icons.*role).Dark;
    }
  }
  return nullptr;
}

}  // namespace quorvel::icon
