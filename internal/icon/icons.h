#pragma once

// The tray's icon set: one light and one dark PNG image per role, loaded once from the assets
// built into the program. The tray icons are drawn in colours of their own (a blue shield with a
// green badge when connected, a grey shield when not); what menus show is drawn in one mid-tone
// blue that reads on white and on dark menus (see art/render.py).

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "lib/errors/error.h"

namespace quorvel::icon {

// The complete content of one PNG file.
using Image = std::vector<std::uint8_t>;

struct IconPair {
  Image Light;
  Image Dark;
};

struct Icons {
  IconPair Connected;
  IconPair Disconnected;
  IconPair Logo;
  IconPair Orgs;
  IconPair SSHSocket;
  IconPair DatabaseSocket;
  IconPair HTTPSocket;
  IconPair VNCSocket;
  IconPair RDPSocket;
  IconPair KubernetesSocket;
  IconPair Elasticsearch;
  IconPair TCPSocket;
  IconPair ExitNodeSocket;
  IconPair SnowflakeSocket;
};

// Reads one asset by its path ("assets/icon/globe.png").
using AssetReader = std::function<Result<Image>(std::string_view path)>;

// All 28 images from the built-in assets. Images are read one by one; the first that can't be read
// ends the load with its error.
Result<Icons> LoadIcons();

// The same, reading through `read` instead of the built-in assets.
Result<Icons> LoadIcons(const AssetReader& read);

// The image a resource entry of the given service type shows: the Dark image of the type's role
// ("ssh" -> SSHSocket, "http"/"https" -> HTTPSocket, "tcp"/"tls" -> TCPSocket, ...). The match is
// exact and case-sensitive; any other type shows no icon and gets nullptr. The pointer refers into
// `icons`.
const Image* ResourceIcon(const Icons& icons, std::string_view serviceType);

}  // namespace quorvel::icon
