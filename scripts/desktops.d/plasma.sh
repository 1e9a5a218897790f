# KDE Plasma 5.27 on Xvfb: kwin, kded (the watcher), plasmashell (panel, system tray and
# notifications) and xembedsniproxy. What Plasma shows is read from its accessibility tree:
# the tray's button in the panel and the entries of every open menu.

has_owner() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}

shell_pid=
plasma_start() {
  export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 DESKTOP_SESSION=plasma \
         XDG_SESSION_TYPE=x11 QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
  start_xvfb
  start_bus session-bus DBUS_SESSION_BUS_ADDRESS
  start_bus system-bus DBUS_SYSTEM_BUS_ADDRESS
  local t0
  t0=$(now_ms)
  start_bg kwin kwin_x11 --replace
  wait_until 30 has_owner org.kde.KWin || die "kwin did not come up (logs/kwin.log)"
  start_bg kded kded5
  wait_until 30 has_owner org.kde.StatusNotifierWatcher || die "kded did not bring the StatusNotifierWatcher (logs/kded.log)"
  plasmashell --no-respawn >> "$RUN/logs/plasmashell.log" 2>&1 &
  shell_pid=$!
  pids+=($shell_pid)
  wait_until 60 has_owner org.kde.plasmashell || die "plasmashell did not come up (logs/plasmashell.log)"
  wait_until 60 panel_shown || note "plasmashell is not in the accessibility tree"
  start_bg xembedsniproxy xembedsniproxy
  # The panel fills in after the name is taken.
  sleep 5
  note "Plasma up in $(secs $(( $(now_ms) - t0 ))) s"
}
panel_shown() { atspi find plasmashell "push button" "Expand System Tray" >/dev/null; }

# The tray's button in Plasma's system tray, by the item's title; prints WxH+X+Y once Plasma
# shows it and the screenshot there differs from BASE.
plasma_icon_seen() {
  local base=$1 limit=${2:-15}
  local end=$(( $(now_ms) + limit * 1000 )) b geo now=$WORK/now.png
  while [ "$(now_ms)" -lt "$end" ]; do
    if b=$(atspi find plasmashell '*' "$tray_title"); then
      geo=$(jq -r '"\(.w)x\(.h)+\(.x)+\(.y)"' <<<"$b")
      grab "$now"
      if [ "$(jq -r .w <<<"$b")" -gt 0 ] && [ -n "$(changed_box "$base" "$now" "$geo")" ]; then
        printf '%s' "$geo"
        return 0
      fi
    fi
    sleep 0.3
  done
  return 1
}

# ---- hooks of the responsiveness check --------------------------------------------------------

desk_start() { plasma_start; }
desk_probe() {
  timeout 300 gdbus call --timeout 300 --session --dest org.kde.plasmashell --object-path /PlasmaShell \
    --method org.freedesktop.DBus.Properties.Get org.kde.PlasmaShell editMode
}
desk_shell_pid() { echo "$shell_pid"; }
desk_icon_seen() { plasma_icon_seen "$1" "${2:-60}"; }
desk_icon_shown() { atspi find plasmashell '*' "$tray_title" >/dev/null; }
desk_locate_icon() { atspi find plasmashell '*' "$tray_title" | jq -r '"\(.w)x\(.h)+\(.x)+\(.y)"'; }
desk_open_menu() { menu_json "" --no-list >/dev/null; }
desk_close_menu() { close_menus; }
# Opens the menu again and the sub-menus of the path (the menu closes between phases).
desk_click() { menu_json "$1" --no-list >/dev/null; }
desk_groups() { menu_json Resources | jq -r '.menus[1][]? | select(.submenu and .visible) | .name'; close_menus; }
desk_resource_count() { menu_json Resources --no-list | jq -r '.counts[1]'; close_menus; }
desk_subgroups() { menu_json "$1" | jq -r '.menus[-1][]? | select(.submenu and .visible) | .name'; close_menus; }
# Each sub-menu is a pop-up of its own: opened again along the path and read.
desk_submenu_state() {
  local json depth
  json=$(menu_json "$1")
  close_menus
  if jq -e .error <<<"$json" >/dev/null 2>&1; then echo "not opened: $(jq -r .error <<<"$json")"; return; fi
  depth=$(jq '.menus | length - 1' <<<"$json")
  echo "open, $(count_of "$depth" <<<"$json") entries, the first \"$(jq -r --argjson d "$depth" '.menus[$d][0].name' <<<"$json")\""
}
desk_scroll_end() {
  local json e
  json=$(menu_json Resources)
  e=$(jq -c '.menus[1][0] // empty' <<<"$json")
  [ -n "$e" ] || return 0
  xdotool mousemove "$(jq -r '.x + 40' <<<"$e")" "$(jq -r '.y + 10' <<<"$e")"
  local i
  for i in $(seq 1 40); do xdotool click --repeat 10 --delay 10 5; done
}

. "$LIB/menus.sh"
tray_title=Quorvel
menu_app=plasmashell
desktop_main() {
  case "$MODE" in
    walk|submenus) menu_walk ;;
    services) . "$LIB/services.sh"; services_main plasma ;;
    *) die "mode $MODE is measured on GNOME" ;;
  esac
}
