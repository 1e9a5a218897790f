#!/usr/bin/python3
"""What a desktop program shows, read through its accessibility tree (AT-SPI).

  atspi.py open APP X Y [PATH] [--click LABEL] [--titles FILE]
                              clicks at X,Y (the tray icon), waits for APP's menu to show, opens
                              the sub-menus of PATH ("acme/globex") by clicking them in turn,
                              prints every menu opened as JSON: [[{name, role, checked, enabled,
                              visible, submenu, x, y, w, h}, ...], ...], and then clicks LABEL in
                              the last one; exit 1 when the menu or an entry is not there.
                              FILE: the tray's menu as `trayctl dump` prints it, for menus whose
                              accessible names stay at their first text (libdbusmenu-gtk): each
                              entry is then named by its place in the tray's menu, and its
                              accessible name is kept as "a11y"
  atspi.py find APP ROLE NAME the first showing node of that role (or any role: "*") whose name
                              starts with NAME, as JSON {name, role, x, y, w, h}; exit 1 if none
  atspi.py tree APP           the whole tree, for looking around
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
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
    return e["w"] > 1 and e["h"] > 1 and e["x"] > -1000 and e["y"] > -1000


# On Wayland (QD_POINTER: the virtual-pointer program) a program knows where its entries are only
# within its own pop-up window, not on the screen, and keys never reach waybar's menus (a bar's
# layer surface takes no keyboard). Each pop-up's place on the screen is found from screenshots:
# the left and bottom edges of what appeared, below the bar (QD_BAR rows, where the clock and the
# pressed icon change too).
POINTER = os.environ.get("QD_POINTER")
BAR = int(os.environ.get("QD_BAR", "30"))
SHOTS = tempfile.mkdtemp(prefix="atspi.")
shot_no = 0


def run(*argv):
    """A helper program; its output goes to stderr, never into the JSON on stdout."""
    return subprocess.run(list(argv), check=False, stdout=sys.stderr)


def click(x, y):
    """Moves there, waits a moment, presses; returns when the press was sent (monotonic)."""
    if POINTER:
        pressed = time.monotonic() + 0.3
        run(POINTER, "move", str(x), str(y), "sleep", "300", "click", "left")
        return pressed
    run("xdotool", "mousemove", str(x), str(y))
    time.sleep(0.3)
    pressed = time.monotonic()
    run("xdotool", "click", "1")
    return pressed


def screenshot():
    global shot_no
    shot_no += 1
    path = os.path.join(SHOTS, f"{shot_no}.png")
    run("grim", path)
    return path


def appeared(before, after, masks):
    """(left, bottom, width) of what differs between two screenshots below the bar, the boxes
    in masks left out (the menu the new one opened from: its entry lights up); None when
    nothing appeared."""
    draw = []
    for m in masks:
        draw += ["-draw", f"rectangle {m['x'] - 2},{m['y'] - 2} {m['x'] + m['w'] + 1},{m['y'] + m['h'] + 1}"]
    args = ["convert", "(", before, "-fill", "black", *draw, ")", "(", after, "-fill", "black", *draw, ")",
            "-compose", "difference", "-composite", "-colorspace", "gray", "-threshold", "12%",
            "-crop", f"100000x100000+0+{BAR}", "+repage", "-trim", "-format", "%w %h %X %Y", "info:"]
    out = subprocess.run(args, check=False, capture_output=True, text=True).stdout.split()
    if len(out) != 4:
        return None
    w, h, x, y = (int(v) for v in out)
    if w < 20 or h < 10:
        return None
    return x, BAR + y + h, w


class Placement:
    """Where pop-up windows are on the screen (Wayland); on X11 the boxes are the screen's."""

    def __init__(self):
        self.pad = 4          # the menu's own margin below its last entry, learnt from the first
        self.offsets = []     # per open menu: (dx, dy) from window to screen
        self.boxes = []       # per open menu: its box on the screen
        self.before = None

    def arm(self):
        if POINTER:
            self.before = screenshot()

    def place(self, frame, items):
        """frame: the pop-up's own box in its window (None for a GTK sub-menu, known only by
        its entries); items: the entries' boxes in the window."""
        if not POINTER:
            self.offsets.append((0, 0))
            return True
        shown = [b for b in items if visible_entry(b)]
        if not shown:
            return False
        lowest = max(b["y"] + b["h"] for b in shown)
        if frame is not None:
            self.pad = frame["y"] + frame["h"] - lowest
        else:
            frame = {"x": min(b["x"] for b in shown), "y": min(b["y"] for b in shown),
                     "w": max(b["x"] + b["w"] for b in shown) - min(b["x"] for b in shown), "h": 0}
            frame["h"] = lowest + self.pad - frame["y"]
        after = screenshot()
        found = appeared(self.before, after, self.boxes[-1:])
        if found is None:
            print("the pop-up was not found on the screen", file=sys.stderr)
            return False
        left, bottom, width = found
        dx, dy = left - frame["x"], bottom - (frame["y"] + frame["h"])
        if abs(width - frame["w"]) > 12:
            print(f"the pop-up found on the screen is {width} wide, its window says {frame['w']}", file=sys.stderr)
        self.offsets.append((dx, dy))
        self.boxes.append({"x": frame["x"] + dx, "y": frame["y"] + dy, "w": frame["w"], "h": frame["h"]})
        return True

    def on_screen(self, level, e):
        if not visible_entry(e):
            return e
        dx, dy = self.offsets[level]
        return dict(e, x=e["x"] + dx, y=e["y"] + dy)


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


# How long a menu may take to show (QD_WAIT seconds), and how long each took: from the click to
# the first sign of it in the accessibility tree.
WAIT = float(os.environ.get("QD_WAIT", "10"))
took_ms = []


filled_ms = []
PLACEHOLDERS = {"…", "...", ""}


def wait_filled(node, seconds):
    """A sub-menu whose entries come when it opens shows one placeholder until they do."""
    end = time.time() + seconds
    while time.time() < end:
        kids = [c for c in children(node) if c.get_role() in ITEM_ROLES]
        if len(kids) > 1 or (kids and (kids[0].get_name() or "") not in PLACEHOLDERS):
            return True
        time.sleep(0.05)
    return False


def wait_popup(name, x, y, seconds=WAIT):
    """Clicks at x,y and returns the menu APP shows after it (seen through its accessibility
    events: a popup menu is not among an application's windows)."""
    candidates = []
    times = {}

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
                times["shown"] = time.monotonic()
                # Entries get their place on screen a moment after the menu shows.
                GLib.timeout_add(800, lambda: Atspi.event_quit() or False)
            candidates.append(src)
        except Exception:
            pass

    listener = Atspi.EventListener.new(on_event)
    listener.register("object:state-changed:showing")

    def start():
        times["click"] = click(x, y)
        return False

    GLib.timeout_add(200, start)
    GLib.timeout_add(int(seconds * 1000), lambda: Atspi.event_quit() or False)
    Atspi.event_main()
    listener.deregister("object:state-changed:showing")
    if "shown" in times:
        took_ms.append(round((times["shown"] - times["click"]) * 1000))
    # GTK also reports sub-menus it builds off screen: the menu is the one with entries in view.
    for menu in candidates:
        if any(visible_entry(box(c)) for c in children(menu) if c.get_role() in ITEM_ROLES):
            return menu
    return None


def entries(menu, titles=None):
    """The entries of a menu; with the tray's own titles for this menu (as many as the menu has
    entries), each entry is named by its place and its accessible name kept as "a11y"."""
    out = [entry(c) for c in children(menu) if c.get_role() in ITEM_ROLES]
    if titles is not None and len(titles) == len(out):
        for e, t in zip(out, titles):
            if e["name"] != "-":
                e["a11y"] = e["name"]
                e["name"] = t["title"]
    return out


def parse_dump(text):
    """`trayctl dump` as a tree: [{title, children}], separators titled "-"."""
    root = {"children": []}
    stack = [(-1, root)]
    for line in text.splitlines():
        if not line:
            continue
        indent = (len(line) - len(line.lstrip(" "))) // 2
        title = line.strip(" ")
        while True:
            m = re.search(r"\s*(\[x\]|\(hidden\)|\(disabled\)|\[icon\])$", title)
            if not m:
                break
            title = title[:m.start()]
        node = {"title": "-" if title == "----" else title, "children": []}
        while stack[-1][0] >= indent:
            stack.pop()
        stack[-1][1]["children"].append(node)
        stack.append((indent, node))
    return root["children"]


def open_path(name, x, y, path, leaf, titles):
    where = Placement()
    where.arm()
    top = wait_popup(name, x, y)
    if top is None:
        print(json.dumps({"error": "no menu"}))
        return 1
    time.sleep(0.3)
    menus = [top]
    level_titles = [titles]
    if not where.place(box(top), [box(c) for c in children(top) if c.get_role() in ITEM_ROLES]):
        print(json.dumps({"error": "the menu is not on the screen"}))
        return 1

    def listed(i):
        return [where.on_screen(i, e) for e in entries(menus[i], level_titles[i])]

    for label in [p for p in path.split("/") if p]:
        current = listed(len(menus) - 1)
        items = [c for c in children(menus[-1]) if c.get_role() in ITEM_ROLES]
        match = [i for i, e in enumerate(current) if label_matches(e["name"], label) and e["visible"]]
        if not match:
            print(json.dumps({"error": f"no {label}", "menus": [listed(i) for i in range(len(menus))]}))
            return 1
        i = match[0]
        where.arm()
        t0 = click(*centre(current[i]))
        sub = submenu_of(items[i])
        if wait_showing(sub, max(5, WAIT)):
            took_ms.append(round((time.monotonic() - t0) * 1000))
            if wait_filled(sub, max(5, WAIT)):
                filled_ms.append(round((time.monotonic() - t0) * 1000))
        time.sleep(0.4)
        menus.append(sub)
        below = level_titles[-1]
        level_titles.append(below[i]["children"] if below is not None and i < len(below) else None)
        if not where.place(None, [box(c) for c in children(sub) if c.get_role() in ITEM_ROLES]):
            print(json.dumps({"error": f"{label} opened nothing on the screen",
                              "menus": [listed(i) for i in range(len(menus) - 1)]}))
            return 1
    last = len(menus) - 1
    out = [listed(i) for i in range(last)] + [listed(last) if LIST_LAST or leaf else []]
    status = 0
    if leaf:
        match = [e for e in out[-1] if label_matches(e["name"], leaf) and e["visible"]]
        if not match:
            status = 1
        else:
            click(*centre(match[0]))
    counts = [m.get_child_count() for m in menus]
    stale = sum(1 for m in out for e in m if e["visible"] and "a11y" in e and
                not label_matches(e["a11y"], e["name"]))
    print(json.dumps({"menus": out, "counts": counts, "clicked": leaf if leaf and status == 0 else None,
                      "stale_names": stale, "took_ms": took_ms,
                      "filled_ms": filled_ms}))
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
        titles = None
        if "--titles" in rest:
            i = rest.index("--titles")
            with open(rest[i + 1]) as f:
                titles = parse_dump(f.read())
            rest = rest[:i] + rest[i + 2:]
        return open_path(name, int(argv[3]), int(argv[4]), rest[0] if rest else "", leaf, titles)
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
    try:
        code = main(sys.argv)
    finally:
        shutil.rmtree(SHOTS, ignore_errors=True)
    sys.exit(code)
