#!/usr/bin/python3
"""What a desktop program shows, read through its accessibility tree (AT-SPI).

  atspi.py open APP X Y [PATH] [--click LABEL]
                              clicks at X,Y (the tray icon), waits for APP's menu to show, opens
                              the sub-menus of PATH ("acme/globex") by clicking them in turn,
                              prints every menu opened as JSON: [[{name, role, checked, enabled,
                              visible, submenu, x, y, w, h}, ...], ...], and then clicks LABEL in
                              the last one; exit 1 when the menu or an entry is not there
  atspi.py find APP ROLE NAME the first showing node of that role (or any role: "*") whose name
                              starts with NAME, as JSON {name, role, x, y, w, h}; exit 1 if none
  atspi.py tree APP           the whole tree, for looking around
"""
import json
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

MENU_ROLES = {Atspi.Role.POPUP_MENU, Atspi.Role.MENU}
ITEM_ROLES = {Atspi.Role.MENU_ITEM, Atspi.Role.CHECK_MENU_ITEM, Atspi.Role.RADIO_MENU_ITEM,
              Atspi.Role.MENU, Atspi.Role.SEPARATOR}


def app(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        a = desktop.get_child_at_index(i)
        if a is not None and a.get_name() == name:
            return a
    return None


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:
        return False


def box(node):
    try:
        e = node.get_extents(Atspi.CoordType.SCREEN)
        return {"x": e.x, "y": e.y, "w": e.width, "h": e.height}
    except Exception:
        return {"x": -1, "y": -1, "w": 0, "h": 0}


# Menus of thousands of entries: reading them all would load the program being measured.
MAX_CHILDREN = 120
LIST_LAST = True


def children(node):
    try:
        n = min(node.get_child_count(), MAX_CHILDREN)
    except Exception:
        return []
    out = []
    for i in range(n):
        try:
            c = node.get_child_at_index(i)
        except Exception:
            c = None
        if c is not None:
            out.append(c)
    return out


def walk(node, depth=0, limit=40):
    yield node, depth
    if depth >= limit:
        return
    for c in children(node):
        yield from walk(c, depth + 1, limit)


def entry(node):
    role = node.get_role()
    states = node.get_state_set()
    e = {"name": node.get_name() or "", "role": node.get_role_name(),
         "checked": states.contains(Atspi.StateType.CHECKED),
         "enabled": states.contains(Atspi.StateType.ENABLED) or states.contains(Atspi.StateType.SENSITIVE),
         "submenu": role == Atspi.Role.MENU or any(c.get_role() in MENU_ROLES for c in children(node))}
    e.update(box(node))
    e["visible"] = visible_entry(e)
    if role == Atspi.Role.SEPARATOR:
        e["name"] = "-"
    return e


def label_matches(name, label):
    # GTK gives an entry its accessible description as name where there is one.
    return name == label or name == "Switch to " + label


def visible_entry(e):
    return e["w"] > 1 and e["h"] > 1


# On Wayland (QD_POINTER: the virtual-pointer program) positions of entries are not known, only
# their order: entries are then chosen with the keyboard (wtype).
POINTER = os.environ.get("QD_POINTER")


def click(x, y):
    if POINTER:
        subprocess.run([POINTER, "move", str(x), str(y), "sleep", "300", "click", "left"], check=False)
        return
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=False)
    time.sleep(0.3)
    subprocess.run(["xdotool", "click", "1"], check=False)


def choose_by_keys(items, label):
    """Down to the entry (menus skip separators and disabled entries), then Return."""
    selectable = [e for e in items if e["name"] != "-" and e["enabled"] and e["visible"]]
    names = [e["name"] for e in selectable]
    if label not in names:
        print(f"no {label} among the selectable entries {names}", file=sys.stderr)
        return False
    for _ in range(names.index(label) + 1):
        subprocess.run(["wtype", "-k", "Down"], check=False)
        time.sleep(0.05)
    subprocess.run(["wtype", "-k", "Return"], check=False)
    return True


def centre(e):
    return e["x"] + e["w"] // 2, e["y"] + e["h"] // 2


def submenu_of(item):
    """Qt gives a sub-menu entry one child, the menu; GTK puts the entries under the entry."""
    kids = children(item)
    if len(kids) == 1 and kids[0].get_role() in MENU_ROLES:
        return kids[0]
    return item


def wait_showing(node, seconds):
    end = time.time() + seconds
    while time.time() < end:
        kids = [c for c in children(node) if c.get_role() in ITEM_ROLES]
        if showing(node) or any(showing(c) for c in kids):
            return True
        time.sleep(0.1)
    return False


def wait_popup(name, x, y, seconds=10.0):
    """Clicks at x,y and returns the menu APP shows after it (seen through its accessibility
    events: a popup menu is not among an application's windows)."""
    candidates = []

    def on_event(ev):
        try:
            src = ev.source
            if ev.detail1 != 1 or src.get_application().get_name() != name:
                return
            # Qt reports the menu; GTK reports its entries, whose parent is the menu.
            parent = src.get_parent()
            if parent is not None and parent.get_role() in MENU_ROLES:
                src = parent
            if src.get_role() not in MENU_ROLES or src in candidates:
                return
            if not candidates:
                # Entries get their place on screen a moment after the menu shows.
                GLib.timeout_add(800, lambda: Atspi.event_quit() or False)
            candidates.append(src)
        except Exception:
            pass

    listener = Atspi.EventListener.new(on_event)
    listener.register("object:state-changed:showing")

    def start():
        click(x, y)
        return False

    GLib.timeout_add(200, start)
    GLib.timeout_add(int(seconds * 1000), lambda: Atspi.event_quit() or False)
    Atspi.event_main()
    listener.deregister("object:state-changed:showing")
    # GTK also reports sub-menus it builds off screen: the menu is the one with entries in view.
    for menu in candidates:
        if any(visible_entry(box(c)) for c in children(menu) if c.get_role() in ITEM_ROLES):
            return menu
    return None


def entries(menu):
    return [entry(c) for c in children(menu) if c.get_role() in ITEM_ROLES]


def open_path(name, x, y, path, leaf):
    top = wait_popup(name, x, y)
    if top is None:
        print(json.dumps({"error": "no menu"}))
        return 1
    time.sleep(0.3)
    menus = [top]
    for label in [p for p in path.split("/") if p]:
        current = menus[-1]
        items = [c for c in children(current) if c.get_role() in ITEM_ROLES]
        match = [c for c in items if label_matches(c.get_name() or "", label) and visible_entry(box(c))]
        if not match:
            print(json.dumps({"error": f"no {label}", "menus": [entries(m) for m in menus]}))
            return 1
        click(*centre(box(match[0])))
        sub = submenu_of(match[0])
        wait_showing(sub, 5)
        time.sleep(0.4)
        menus.append(sub)
    out = [entries(m) for m in menus[:-1]] + [entries(menus[-1]) if LIST_LAST or leaf else []]
    status = 0
    if leaf:
        match = [e for e in out[-1] if label_matches(e["name"], leaf) and e["visible"]]
        if not match:
            status = 1
        elif POINTER:
            status = 0 if choose_by_keys(out[-1], leaf) else 1
        else:
            click(*centre(match[0]))
    counts = [m.get_child_count() for m in menus]
    print(json.dumps({"menus": out, "counts": counts, "clicked": leaf if leaf and status == 0 else None}))
    return status


def find(name, role_name, prefix):
    a = app(name)
    if a is None:
        return None
    for node, _ in walk(a):
        try:
            if not showing(node):
                continue
            if role_name != "*" and node.get_role_name() != role_name:
                continue
            label = node.get_name() or ""
            if label.startswith(prefix):
                out = {"name": label, "role": node.get_role_name()}
                out.update(box(node))
                return out
        except Exception:
            continue
    return None


def tree(name):
    a = app(name)
    if a is None:
        print("no such application", file=sys.stderr)
        return
    for node, depth in walk(a):
        try:
            print("  " * depth + f"{node.get_role_name()} '{node.get_name()}' {box(node)} showing={showing(node)}")
        except Exception as e:
            print("  " * depth + f"? {e}")


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    cmd, name = argv[1], argv[2]
    if cmd == "open" and len(argv) >= 5:
        rest = argv[5:]
        leaf = None
        global LIST_LAST
        if "--no-list" in rest:
            rest.remove("--no-list")
            LIST_LAST = False
        if "--click" in rest:
            i = rest.index("--click")
            leaf = rest[i + 1] if i + 1 < len(rest) else None
            rest = rest[:i] + rest[i + 2:]
        return open_path(name, int(argv[3]), int(argv[4]), rest[0] if rest else "", leaf)
    elif cmd == "find" and len(argv) == 5:
        r = find(name, argv[3], argv[4])
        if r is None:
            return 1
        print(json.dumps(r))
    elif cmd == "tree":
        tree(name)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
