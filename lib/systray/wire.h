#pragma once

// Writing and reading the menu and icon types on D-Bus messages, directly into the message (no
// temporary variants; byte arrays in one piece).

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "lib/systray/snapshot.h"

namespace quorvel::systray::detail {

void AppendBytes(sdbus::Message& message, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> ReadBytes(sdbus::Message& message);
// Skips one value of the given signature.
void SkipValue(sdbus::Message& message, const std::string& signature);

// a(iiay)
void WritePixmaps(sdbus::Message& message, const std::vector<Pixmap>* pixmaps);
// (sa(iiay)ss): icon name, pixmaps, title, text.
void WriteToolTip(sdbus::Message& message, const std::string& title, const std::string& text);

// About the bytes WriteProps adds for these keys (with the id and struct around them).
std::size_t PropsSize(const ItemProps& props, KeySet keys);
// a{sv} with the keys of `keys` that the item carries.
void WriteProps(sdbus::Message& message, const ItemProps& props, KeySet keys);
// What a layout reply covers: `depth` levels under a node (-1: all), the keys asked for, and the
// sub-menus hosts get the entries of (see ChildrenSent).
struct LayoutRequest {
  const Snapshot& snapshot;
  const OpenedMenus& opened;
  int depth = -1;
  KeySet keys = kAllKeys;
  // Sub-menus whose children-display the reply leaves out (the host holds their kind already);
  // none when empty.
  std::function<bool(std::int32_t id)> kindHeld = {};
};
// About the bytes WriteLayout adds for `node`; stops counting once past `limit`.
std::size_t LayoutSize(const LayoutRequest& request, const PublishedNode& node, std::size_t limit);
// (ia{sv}av) for `node` and what `request` covers under it; `sent` is called with each node whose
// entries went out, `kindSent` with each sub-menu whose children-display did.
void WriteLayout(sdbus::Message& message, const LayoutRequest& request, const PublishedNode& node,
                 const std::function<void(std::int32_t id)>& sent,
                 const std::function<void(std::int32_t id)>& kindSent = {});
// The value of one key as a variant, for GetProperty.
void WriteProp(sdbus::Message& message, const ItemProps& props, Key key);

}  // namespace quorvel::systray::detail
