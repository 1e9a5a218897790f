// Loaded into GNOME Shell through Eval: what the shell itself shows of a tray item (its top-bar
// button and its menu), read from the shell's own objects.
globalThis.qd = {
  // The AppIndicator extension's top-bar button for a bus name; an item registered by its object
  // path is filed under its owner's unique name instead.
  find(name) {
    for (const id of [name, this.owner(name)]) {
      if (!id) continue;
      for (const [key, actor] of Object.entries(Main.panel.statusArea)) {
        if (actor && key.startsWith('appindicator-') && key.includes(id)) return actor;
      }
    }
    return null;
  },
  owner(name) {
    try {
      const {Gio, GLib} = imports.gi;
      const reply = Gio.DBus.session.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus', 'GetNameOwner', new GLib.Variant('(s)', [name]), null,
        Gio.DBusCallFlags.NONE, 1000, null);
      return reply.deepUnpack()[0];
    } catch (e) {
      return null;
    }
  },
  keys() {
    return Object.keys(Main.panel.statusArea).filter(k => k.startsWith('appindicator-') && Main.panel.statusArea[k]);
  },
  box(actor) {
    const [x, y] = actor.get_transformed_position();
    const [w, h] = actor.get_transformed_size();
    return {x: Math.round(x), y: Math.round(y), w: Math.round(w), h: Math.round(h)};
  },
  shown(actor) {
    for (let a = actor; a; a = a.get_parent()) {
      if (!a.visible || a.opacity === 0) return false;
    }
    return actor.mapped;
  },
  icon(name) {
    const button = this.find(name);
    if (!button) return {present: false};
    return Object.assign({present: true, shown: this.shown(button)}, this.box(button));
  },
  label(item) {
    if (item.constructor.name.includes('Separator')) return '-';
    return item.label ? item.label.text : '?';
  },
  items(menu) {
    return menu._getMenuItems().map(item => {
      const entry = {label: this.label(item), visible: item.visible, sensitive: item.sensitive,
        checked: item._ornament === 2};
      if (item.menu) {
        entry.open = item.menu.isOpen;
        entry.sub = this.items(item.menu);
      }
      return entry;
    });
  },
  menu(name) {
    const button = this.find(name);
    if (!button || !button.menu) return {present: false};
    return {present: true, open: button.menu.isOpen, items: this.items(button.menu)};
  },
  // The first entries of the sub-menu at a path (cheap with thousands of entries).
  children(name, path, max) {
    const button = this.find(name);
    if (!button) return {found: false};
    let menu = button.menu;
    for (const label of path.split('/')) {
      const item = menu._getMenuItems().find(i => this.label(i) === label);
      if (!item || !item.menu) return {found: false, missing: label};
      menu = item.menu;
    }
    const items = menu._getMenuItems();
    return {found: true, count: items.length,
      items: items.slice(0, max).map(i => ({label: this.label(i), sub: !!i.menu, visible: i.visible}))};
  },
  // The on-screen centre of the entry at a path of labels ('acme/globex/Log out').
  entry(name, path) {
    const button = this.find(name);
    if (!button) return {found: false};
    let menu = button.menu;
    let item = null;
    for (const label of path.split('/')) {
      item = menu._getMenuItems().find(i => this.label(i) === label);
      if (!item) return {found: false, missing: label};
      menu = item.menu;
    }
    const box = this.box(item);
    return {found: true, shown: this.shown(item), x: box.x + Math.round(box.w / 2), y: box.y + Math.round(box.h / 2),
      open: item.menu ? item.menu.isOpen : undefined};
  },
  // Notification banners: the one showing now, with its action buttons.
  banner() {
    const tray = Main.messageTray;
    const banner = tray._banner;
    if (!banner || !banner.notification) return {showing: false};
    const n = banner.notification;
    const actions = (n.actions || []).map(a => a.label);
    return Object.assign({showing: true, title: n.title, body: n.bannerBodyText, actions}, this.box(banner));
  },
  bannerButton(label) {
    const banner = Main.messageTray._banner;
    if (!banner || !banner._buttonBox) return {found: false};
    const button = banner._buttonBox.get_children().find(b => b.label === label);
    if (!button) return {found: false};
    const box = this.box(button);
    return {found: true, shown: this.shown(button), x: box.x + Math.round(box.w / 2), y: box.y + Math.round(box.h / 2)};
  },
  // The same call the notification's button makes.
  invokeAction(title, label) {
    for (const source of Main.messageTray.getSources()) {
      for (const n of source.notifications) {
        if (n.title !== title) continue;
        const action = (n.actions || []).find(a => a.label === label);
        if (!action) continue;
        action.callback();
        return {invoked: true};
      }
    }
    return {invoked: false};
  },
  clearNotifications() {
    for (const source of Main.messageTray.getSources()) source.destroy();
    return {cleared: true};
  },
};
'loaded';
