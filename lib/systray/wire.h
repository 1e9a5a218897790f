#pragma once

// Writing and reading the menu and icon types on D-Bus messages, directly into the message (no
// temporary variants; byte arrays in one piece).

#include <cstdint>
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
// (ia{sv}av) for `node` and `depth` levels under it (-1: all).
void WriteLayout(sdbus::Message& message, const Snapshot& snapshot, const PublishedNode& node, int depth, KeySet keys);
// The value of one key as a variant, for GetProperty.
void WriteProp(sdbus::Message& message, const ItemProps& props, Key key);

}  // namespace quorvel::systray::detail
