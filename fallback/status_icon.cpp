/*
 * Shows the item as a GtkStatusIcon. Its image and tooltip come from an ItemSource, and its menu
 * is a libdbusmenu-gtk menu of the item's exported menu. The constructor builds the icon and the
 * menu and hooks label cutting onto every menu entry the client reports. It then connects the
 * icon's size, activate and popup signals and creates the source last. Source changes and size
 * changes both go through Redraw. The destructor works in reverse order: first the source, then
 * the handlers, then the menu and the icon.
 */
#include "fallback/status_icon.h"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-gtk/menu.h>

#include "fallback/labels.h"
#include "fallback/pixmaps.h"

namespace quorvel::fallback {
namespace {

// No destroy notify is passed, so `data` must stay valid until the handler is disconnected.
template <class Handler>
void Connect(gpointer instance, const char* signal, Handler* handler, gpointer data) {
  g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr,
                        static_cast<GConnectFlags>(0));
}

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, Unref>;

// Returns a size×size pixbuf from the best pixmap, or null when no pixmap is well-formed. Example:
// with 16, 22 and 32 offered, a size of 24 picks 32 and scales it down to 24. A 22 at size 22 is
// returned unscaled.
PixbufPtr PixbufAt(const std::vector<Pixmap>& pixmaps, int size) {
  const Pixmap* best = Closest(pixmaps, size);
  if (best == nullptr) return nullptr;
  auto rgba = ToRgba(*best);
  if (!rgba) return nullptr;
  // g_bytes_new copies the vector, so the pixels outlive `rgba`. The pixbuf takes its own
  // reference, so this unref only drops ours.
  GBytes* bytes = g_bytes_new(rgba->data(), rgba->size());
  PixbufPtr pixbuf(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, best->width, best->height, best->width * 4));
  g_bytes_unref(bytes);
  if (!pixbuf || (best->width == size && best->height == size)) return pixbuf;
  // Non-square pixmaps are stretched to a square. The unscaled pixbuf is released when `pixbuf`
  // goes out of scope.
  return PixbufPtr(gdk_pixbuf_scale_simple(pixbuf.get(), size, size, GDK_INTERP_BILINEAR));
}

// Runs for the item's own change too; the second time the label is already short.
void CutItemLabel(DbusmenuMenuitem* item) {
  const gchar* label = dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_LABEL);
  if (label == nullptr) return;
  const std::string cut = CutLabel(label);
  // Setting the label only when it changed ends the recursion. The set fires property-changed,
  // which comes back here, finds the label already short and stops.
  if (cut != label) dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, cut.c_str());
}

void OnPropertyChanged(DbusmenuMenuitem* item, gchar* property, GVariant*, gpointer) {
  if (g_strcmp0(property, DBUSMENU_MENUITEM_PROP_LABEL) == 0) CutItemLabel(item);
}

// Every entry the menu learns of gets its label cut before anything is drawn.
void OnNewItem(DbusmenuClient*, DbusmenuMenuitem* item, gpointer) {
  // The handler is connected before the first cut, so labels the item changes later are cut too.
  Connect(item, DBUSMENU_MENUITEM_SIGNAL_PROPERTY_CHANGED, &OnPropertyChanged, nullptr);
  CutItemLabel(item);
}

// The library takes non-const strings that it only copies.
GtkWidget* NewMenu(std::string busName, std::string menuPath) {
  // The strings are taken by value so that data() gives the non-const pointers the library's
  // signature asks for.
  return reinterpret_cast<GtkWidget*>(dbusmenu_gtkmenu_new(busName.data(), menuPath.data()));
}

}  // namespace

StatusIcon::StatusIcon(GDBusConnection* connection, const std::string& busName, const std::string& menuPath)
    : icon_(gtk_status_icon_new()), menu_(NewMenu(busName, menuPath)) {
  // Sinks the floating reference. The destructor's unref releases it.
  g_object_ref_sink(menu_);
  DbusmenuGtkClient* client = dbusmenu_gtkmenu_get_client(DBUSMENU_GTKMENU(menu_));
  Connect(client, DBUSMENU_CLIENT_SIGNAL_NEW_MENUITEM, &OnNewItem, nullptr);
  gtk_status_icon_set_name(icon_, "quorvel-tray");
  gtk_status_icon_set_title(icon_, "Quorvel");
  Connect(icon_, "size-changed", &StatusIcon::OnSizeChanged, this);
  Connect(icon_, "activate", &StatusIcon::OnActivate, this);
  Connect(icon_, "popup-menu", &StatusIcon::OnPopupMenu, this);
  // Created last because its replies call Redraw, which uses icon_. OnSizeChanged skips Redraw
  // while source_ is still null.
  source_ = std::make_unique<ItemSource>(connection, busName, [this] { Redraw(); });
}

StatusIcon::~StatusIcon() {
  // Destroying the source first cancels its pending replies, so none of them calls Redraw during
  // teardown.
  source_.reset();
  // Removes the three icon handlers whose data is this object.
  g_signal_handlers_disconnect_matched(icon_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
  g_object_unref(icon_);
}

void StatusIcon::Redraw() {
  // A null pixbuf keeps the previous image. The icon is only made visible here, so it first
  // appears on the first change or size signal.
  if (PixbufPtr pixbuf = PixbufAt(source_->Pixmaps(), size_)) gtk_status_icon_set_from_pixbuf(icon_, pixbuf.get());
  gtk_status_icon_set_tooltip_text(icon_, source_->Tooltip().c_str());
  gtk_status_icon_set_visible(icon_, TRUE);
}

void StatusIcon::PopUp(guint button, guint32 time) {
  // gtk_status_icon_position_menu, given icon_, places the menu next to the icon.
  gtk_menu_popup(reinterpret_cast<GtkMenu*>(menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon_, button,
                 time);
}

gboolean StatusIcon::OnSizeChanged(GtkStatusIcon*, gint size, gpointer self) {
  auto* icon = static_cast<StatusIcon*>(self);
  // A non-positive size keeps the previous one, which is 22 at first.
  if (size > 0) icon->size_ = size;
  if (icon->source_) icon->Redraw();
  // TRUE tells GTK that the icon has handled the new size itself.
  return TRUE;
}

// Both buttons open the menu: the item is a menu, and trays differ in which click they report.
void StatusIcon::OnActivate(GtkStatusIcon*, gpointer self) {
  // Button 0 with the current event time, because the activate signal carries neither.
  static_cast<StatusIcon*>(self)->PopUp(0, gtk_get_current_event_time());
}

void StatusIcon::OnPopupMenu(GtkStatusIcon*, guint button, guint32 time, gpointer self) {
  static_cast<StatusIcon*>(self)->PopUp(button, time);
}

}  // namespace quorvel::fallback
