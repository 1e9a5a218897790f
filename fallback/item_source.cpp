/*
 * Keeps a local copy of the item's icon pixmaps and tooltip, read asynchronously with
 * Properties.Get on the given connection. The constructor subscribes to the item's signals and
 * reads both properties. Each NewIcon or NewToolTip signal reads the matching property again. Each
 * reply is decoded into the stored field by DecodePixmaps or DecodeTooltip, and then the changed
 * callback runs. A heap Request carries the object and the property name through each call. The
 * destructor unsubscribes and cancels pending calls through the one shared cancellable.
 */
#include "fallback/item_source.h"

#include <memory>

#include "lib/systray/protocol.h"

namespace quorvel::fallback {
namespace {

using systray::protocol::kItemInterface;
using systray::protocol::kItemPath;
// A Get call fails after this many milliseconds. OnReply then prints the error and keeps the old
// value.
constexpr int kCallTimeoutMs = 5000;

// The pending call owns this from Fetch until OnReply wraps it in a unique_ptr. The property name
// is copied into a string so the reply does not depend on the caller's pointer.
struct Request {
  ItemSource* source;
  std::string property;
};

}  // namespace

std::vector<Pixmap> DecodePixmaps(GVariant* value) {
  std::vector<Pixmap> pixmaps;
  // A null or wrongly typed value gives an empty list, for which Closest returns nullptr.
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE("a(iiay)"))) return pixmaps;
  const gsize count = g_variant_n_children(value);
  for (gsize i = 0; i < count; ++i) {
    GVariant* entry = g_variant_get_child_value(value, i);
    GVariant* bytes = g_variant_get_child_value(entry, 2);
    Pixmap pixmap;
    g_variant_get_child(entry, 0, "i", &pixmap.width);
    g_variant_get_child(entry, 1, "i", &pixmap.height);
    gsize size = 0;
    // Element size 1 reads the ay as raw bytes. The pointer is borrowed from `bytes`, so the data
    // is copied before the unref below. Lengths are not checked here; WellFormed rejects
    // mismatches later.
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    if (data != nullptr) pixmap.argb.assign(data, data + size);
    g_variant_unref(bytes);
    g_variant_unref(entry);
    pixmaps.push_back(std::move(pixmap));
  }
  return pixmaps;
}

std::string DecodeTooltip(GVariant* value) {
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) return {};
  const gchar* title = nullptr;
  const gchar* text = nullptr;
  // "&s" borrows the strings from `value`, so they are copied into std::string before returning.
  // Children 0 and 1 are not read. Example: title "VPN" and text "Connected" give
  // "VPN\nConnected"; an empty title gives "Connected".
  g_variant_get_child(value, 2, "&s", &title);
  g_variant_get_child(value, 3, "&s", &text);
  std::string tooltip = title != nullptr ? title : "";
  const std::string body = text != nullptr ? text : "";
  if (!tooltip.empty() && !body.empty()) tooltip += "\n";
  return tooltip + body;
}

ItemSource::ItemSource(GDBusConnection* connection, std::string busName, std::function<void()> changed)
    : connection_(connection),
      bus_name_(std::move(busName)),
      changed_(std::move(changed)),
      cancellable_(g_cancellable_new()) {
  // Only signals from this sender, interface and path arrive. The member is null, so every signal
  // of the interface arrives and OnSignal picks by name. `this` is the user data, so the
  // destructor must unsubscribe.
  subscription_ =
      g_dbus_connection_signal_subscribe(connection_, bus_name_.c_str(), kItemInterface, nullptr, kItemPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &ItemSource::OnSignal, this, nullptr);
  // Until these replies arrive, Pixmaps() and Tooltip() are empty.
  Fetch("IconPixmap");
  Fetch("ToolTip");
}

ItemSource::~ItemSource() {
  // Unsubscribing first means OnSignal can never start a Fetch on a destroyed object.
  g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  // Replies still under way find the request cancelled and never reach this object.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
}

void ItemSource::Fetch(const char* property) {
  auto* request = new Request{this, property};
  // The expected reply type "(v)" makes GDBus reject other reply shapes as errors.
  g_dbus_connection_call(connection_, bus_name_.c_str(), kItemPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kItemInterface, property), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
                         kCallTimeoutMs, cancellable_, &ItemSource::OnReply, request);
}

void ItemSource::OnSignal(GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*,
                          gpointer self) {
  auto* source = static_cast<ItemSource*>(self);
  const std::string name = signal;
  // Any other signal of the interface is ignored.
  if (name == "NewIcon") source->Fetch("IconPixmap");
  if (name == "NewToolTip") source->Fetch("ToolTip");
}

void ItemSource::OnReply(GObject* connection, GAsyncResult* result, gpointer data) {
  // Ownership is taken first, so the request is freed on every path, including a cancelled reply
  // that runs after the destructor.
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(reinterpret_cast<GDBusConnection*>(connection), result, &error);
  if (reply == nullptr) {
    // Only the destructor cancels, so a cancelled call stays silent. Other failures, such as a
    // timeout, are printed, and the previous value stays in place.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (!cancelled)
      g_printerr("quorvel-tray-fallback: failed to read %s: %s\n", request->property.c_str(), error->message);
    g_error_free(error);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // `value` is unref'd right after Apply, so the decoders must copy whatever they keep.
  request->source->Apply(request->property, value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void ItemSource::Apply(const std::string& property, GVariant* value) {
  if (property == "IconPixmap") pixmaps_ = DecodePixmaps(value);
  if (property == "ToolTip") tooltip_ = DecodeTooltip(value);
  // Runs after either property, even when decoding gave an empty result.
  if (changed_) changed_();
}

}  // namespace quorvel::fallback
