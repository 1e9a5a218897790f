#pragma once

// Our one item in an X11 system tray: a GtkStatusIcon (XEmbed) drawn from the item's own pixmaps at
// the size the tray asks for, with its tooltip, and the item's exported menu rendered by
// libdbusmenu-gtk3 on a left or right click. Clicks in that menu go back to the item as DBusMenu
// events, so they reach the same handlers as through any StatusNotifierItem host.

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "fallback/item_source.h"

namespace quorvel::fallback {

class StatusIcon {
 public:
  StatusIcon(GDBusConnection* connection, const std::string& busName, const std::string& menuPath);
  ~StatusIcon();
  StatusIcon(const StatusIcon&) = delete;
  StatusIcon& operator=(const StatusIcon&) = delete;

 private:
  void Redraw();
  void PopUp(guint button, guint32 time);
  static gboolean OnSizeChanged(GtkStatusIcon*, gint size, gpointer self);
  static void OnActivate(GtkStatusIcon*, gpointer self);
  static void OnPopupMenu(GtkStatusIcon*, guint button, guint32 time, gpointer self);

  GtkStatusIcon* icon_;
  GtkWidget* menu_;
  int size_ = 22;
  std::unique_ptr<ItemSource> source_;
};

}  // namespace quorvel::fallback
