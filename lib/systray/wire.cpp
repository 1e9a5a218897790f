/*
 * Writes systray menu and icon values straight into sdbus-c++ messages, and reads or skips raw
 * values, calling the sd-bus C API where the wrapper has no call for it. Byte arrays move in one
 * piece through AppendBytes and ReadBytes. Property dictionaries are written by WriteProps from a
 * KeySet. Menu layouts are written by WriteLayoutAt, which recurses over a Snapshot, while
 * LayoutSizeAt walks the same tree with the same depth and children rules to estimate the reply's
 * size beforehand.
 */
#include "lib/systray/wire.h"

#include <systemd/sd-bus.h>

#include "lib/systray/protocol.h"

namespace quorvel::systray::detail {
namespace {

// sdbus-c++ 1.2 has no bulk array append; reach the underlying message for it.
struct RawMessage : sdbus::Message {
  // Taking &RawMessage::msg_ names the protected member inherited from sdbus::Message as a pointer
  // to a member of the base, which can then be applied to any sdbus::Message; RawMessage itself is
  // never instantiated.
  static sd_bus_message* Of(sdbus::Message& message) {
    return static_cast<sd_bus_message*>(message.*(&RawMessage::msg_));
  }
};

// Each case opens exactly one variant whose signature matches the key's D-Bus type, because
// closeVariant after the switch runs unconditionally; type, toggle type and children display are
// fixed strings.
void WriteValue(sdbus::Message& message, const ItemProps& props, Key key) {
  switch (key) {
    case kType:
      message.openVariant("s");
      message << "separator";
      break;
    case kLabel:
      message.openVariant("s");
      message << props.label;
      break;
    case kEnabled:
      message.openVariant("b");
      message << props.enabled;
      break;
    case kVisible:
      message.openVariant("b");
      message << props.visible;
      break;
    case kIconData:
      message.openVariant("ay");
      AppendBytes(message, props.icon ? std::span<const std::uint8_t>(*props.icon) : std::span<const std::uint8_t>());
      break;
    case kToggleType:
      message.openVariant("s");
      message << "checkmark";
      break;
    case kToggleState:
      message.openVariant("i");
      message << std::int32_t{props.checked ? 1 : 0};
      break;
    case kChildrenDisplay:
      message.openVariant("s");
      message << "submenu";
      break;
    case kAccessibleDesc:
      message.openVariant("s");
      message << props.tooltip;
      break;
  }
  message.closeVariant();
}

}  // namespace

void AppendBytes(sdbus::Message& message, std::span<const std::uint8_t> bytes) {
  // The static byte gives sd_bus_message_append_array a non-null pointer even when the span is
  // empty and its data() may be null; with size 0 nothing is read from it.
  static const std::uint8_t kNothing = 0;
  const int r =
      sd_bus_message_append_array(RawMessage::Of(message), 'y', bytes.empty() ? &kNothing : bytes.data(), bytes.size());
  if (r < 0) throw sdbus::Error(protocol::kErrorNoMemory, "failed to append byte array");
}

std::vector<std::uint8_t> ReadBytes(sdbus::Message& message) {
  const void* data = nullptr;
  size_t size = 0;
  // sd-bus returns a pointer into the message's own buffer; copying into the vector lets the
  // result outlive the message.
  const int r = sd_bus_message_read_array(RawMessage::Of(message), 'y', &data, &size);
  if (r < 0) throw sdbus::Error(protocol::kErrorInvalidArgs, "failed to read byte array");
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

void SkipValue(sdbus::Message& message, const std::string& signature) {
  const int r = sd_bus_message_skip(RawMessage::Of(message), signature.c_str());
  if (r < 0) throw sdbus::Error(protocol::kErrorInvalidArgs, "failed to skip a value");
}

void WritePixmaps(sdbus::Message& message, const std::vector<Pixmap>* pixmaps) {
  // With no pixmaps an empty a(iiay) array is still written, so the signature stays complete.
  message.openContainer("(iiay)");
  if (pixmaps != nullptr) {
    for (const Pixmap& pixmap : *pixmaps) {
      message.openStruct("iiay");
      message << pixmap.width << pixmap.height;
      AppendBytes(message, pixmap.argb);
      message.closeStruct();
    }
  }
  message.closeContainer();
}

void WriteToolTip(sdbus::Message& message, const std::string& title, const std::string& text) {
  message.openStruct("sa(iiay)ss");
  // The tooltip's icon name and pixmap array are always empty; only title and text carry data.
  message << std::string();
  WritePixmaps(message, nullptr);
  message << title << text;
  message.closeStruct();
}

// Counts 16 bytes for the array, 32 per written key, plus the lengths of label, tooltip and icon.
// Example: a label "Open" plus enabled gives 16 + 32 + 4 + 32 = 84. The bit loop climbs from 1 and
// stops at the first bit outside kAllKeys, the same walk WriteProps makes.
std::size_t PropsSize(const ItemProps& props, KeySet keys) {
  // Per key: alignment, the name, the variant's signature and a length or a number.
  constexpr std::size_t kPerKey = 32;
  std::size_t size = 16;
  const KeySet present = props.Present() & keys;
  for (std::uint32_t bit = 1; bit & kAllKeys; bit <<= 1) {
    if ((present & bit) == 0) continue;
    size += kPerKey;
    if (bit == kLabel) size += props.label.size();
    if (bit == kAccessibleDesc) size += props.tooltip.size();
    if (bit == kIconData && props.icon) size += props.icon->size();
  }
  return size;
}

void WriteProps(sdbus::Message& message, const ItemProps& props, KeySet keys) {
  message.openContainer("{sv}");
  const KeySet present = props.Present() & keys;
  for (std::uint32_t bit = 1; bit & kAllKeys; bit <<= 1) {
    if ((present & bit) == 0) continue;
    message.openDictEntry("sv");
    message << KeyName(static_cast<Key>(bit));
    WriteValue(message, props, static_cast<Key>(bit));
    message.closeDictEntry();
  }
  message.closeContainer();
}

void WriteProp(sdbus::Message& message, const ItemProps& props, Key key) { WriteValue(message, props, key); }

namespace {

// Per node: the struct, its id, the variant around it and the properties' array header.
constexpr std::size_t kPerNode = 32;

// Adds to `size` in the order WriteLayoutAt writes. Depth 0 counts the node alone, and a negative
// depth stays -1, meaning no limit. The limit is checked before each child, so the total may pass
// `limit` by one subtree; ids missing from the snapshot add nothing.
std::size_t LayoutSizeAt(const LayoutRequest& request, const PublishedNode& node, int depth, std::size_t limit,
                         std::size_t size) {
  size += kPerNode + PropsSize(node.props, request.keys);
  if (depth == 0) return size;
  if (!ChildrenSent(node, request.opened)) return size + 2 * kPerNode;  // the stand-in entry
  for (std::int32_t childId : node.children) {
    if (size > limit) return size;
    const PublishedNode* child = request.snapshot.Find(childId);
    if (child != nullptr) size = LayoutSizeAt(request, *child, depth < 0 ? -1 : depth - 1, limit, size);
  }
  return size;
}

void WriteLayoutAt(sdbus::Message& message, const LayoutRequest& request, const PublishedNode& node, int depth,
                   const std::function<void(std::int32_t)>& sent, const std::function<void(std::int32_t)>& kindSent) {
  message.openStruct("ia{sv}av");
  message << node.id;
  KeySet keys = request.keys;
  // Only non-root sub-menus qualify: their children-display key is dropped when the host already
  // holds it, and otherwise reported through kindSent.
  if (node.props.parent && !node.props.root && (keys & kChildrenDisplay) != 0) {
    if (request.kindHeld && request.kindHeld(node.id)) {
      keys &= ~kChildrenDisplay;
    } else if (kindSent) {
      kindSent(node.id);
    }
  }
  WriteProps(message, node.props, keys);
  message.openContainer("v");
  const bool childrenSent = ChildrenSent(node, request.opened);
  // `sent` fires only when real children go out at this level, and only for sub-menus or the root.
  if (depth != 0 && childrenSent && sent && (node.props.parent || node.props.root)) sent(node.id);
  // When children are not sent, the single id node.placeholder goes through the same loop in their
  // place.
  const std::vector<std::int32_t> placeholder{node.placeholder};
  const auto& children = childrenSent ? node.children : placeholder;
  if (depth != 0) {
    for (std::int32_t childId : children) {
      const PublishedNode* child = request.snapshot.Find(childId);
      if (child == nullptr) continue;
      message.openVariant("(ia{sv}av)");
      WriteLayoutAt(message, request, *child, depth < 0 ? -1 : depth - 1, sent, kindSent);
      message.closeVariant();
    }
  }
  message.closeContainer();
  message.closeStruct();
}

}  // namespace

std::size_t LayoutSize(const LayoutRequest& request, const PublishedNode& node, std::size_t limit) {
  return LayoutSizeAt(request, node, request.depth, limit, 0);
}

void WriteLayout(sdbus::Message& message, const LayoutRequest& request, const PublishedNode& node,
                 const std::function<void(std::int32_t)>& sent, const std::function<void(std::int32_t)>& kindSent) {
  WriteLayoutAt(message, request, node, request.depth, sent, kindSent);
}

}  // namespace quorvel::systray::detail
