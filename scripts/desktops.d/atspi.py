#!/usr/bin/python3
"""What a desktop program shows, read through its accessibility tree (AT-SPI).

  atspi.py menus APP          the popup menus APP shows now, as JSON: [[{name, role, checked,
                              enabled, submenu, x, y, w, h}, ...], ...] (each menu's entries)
  atspi.py find APP ROLE NAME the first showing node of that role (or any role: "*") whose name
                              starts with NAME, as JSON {name, role, x, y, w, h}; exit 1 if none
  atspi.py tree APP           the whole tree, for looking around
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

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


def children(node):
    try:
        n = node.get_child_count()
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
         "enabled": states.contains(Atspi.StateType.ENABLED),
         "submenu": role == Atspi.Role.MENU or any(c.get_role() in MENU_ROLES for c in children(node))}
    if role == Atspi.Role.SEPARATOR:
        e["name"] = "-"
    e.update(box(node))
    return e


def menus(name):
    a = app(name)
    if a is None:
        return []
    found = []
    for node, _ in walk(a):
        try:
            role = node.get_role()
        except Exception:
            continue
        if role in MENU_ROLES and showing(node) and node.get_role() != Atspi.Role.MENU:
            items = [entry(c) for c in children(node) if c.get_role() in ITEM_ROLES]
            found.append(items)
    return found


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
    if cmd == "menus":
        print(json.dumps(menus(name)))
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
