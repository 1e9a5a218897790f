#pragma once

// The tray's StatusNotifierItem as a source for the embedded icon: its pixmaps and tooltip, read
// over the session bus and read again on NewIcon / NewToolTip. Runs on the GLib main loop.

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "fallback/pixmaps.h"

namespace quorvel::fallback {

class ItemSource {
 public:
  // `changed` runs on the main loop after the pixmaps or the tooltip were read anew.
  ItemSource(GDBusConnection* connection, std::string busName, std::function<void()> changed);
  ~ItemSource();
  ItemSource(const ItemSource&) = delete;
  ItemSource& operator=(const ItemSource&) = delete;

  const std::vector<Pixmap>& Pixmaps() const { return pixmaps_; }
  // The tooltip's title and text on two lines (one when either is empty).
  const std::string& Tooltip() const { return tooltip_; }

 private:
  void Fetch(const char* property);
  static void OnSignal(GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*,
                       gpointer self);
  static void OnReply(GObject* source, GAsyncResult* result, gpointer request);
  void Apply(const std::string& property, GVariant* value);

  GDBusConnection* connection_;
  std::string bus_name_;
  std::function<void()> changed_;
  GCancellable* cancellable_;
  guint subscription_ = 0;
  std::vector<Pixmap> pixmaps_;
  std::string tooltip_;
};

// Decoders of the wire values, exposed for tests.
std::vector<Pixmap> DecodePixmaps(GVariant* value);  // a(iiay)
std::string DecodeTooltip(GVariant* value);          // (sa(iiay)ss)

}  // namespace quorvel::fallback
