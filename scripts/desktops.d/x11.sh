# An X11 system tray without a StatusNotifierWatcher: trayer on Xvfb. The tray finds no watcher
# and starts quorvel-tray-fallback, which embeds its icon in trayer and shows the menu (GTK).

trayer_window=
x11_start() {
  export XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=X-Generic
  start_xvfb
  start_bus session-bus DBUS_SESSION_BUS_ADDRESS
  start_bg trayer trayer --edge top --align right --widthtype request --height 28 --transparent false \
    --tint 0x303030 --SetDockType true --SetPartialStrut true --expand true
  wait_until 20 trayer_up || die "trayer did not come up (logs/trayer.log)"
  sleep 1
  note "trayer window $trayer_window: $(xdotool getwindowgeometry "$trayer_window" | tr '\n' ' ')"
}
trayer_up() {
  trayer_window=$(xdotool search --onlyvisible --class trayer 2>/dev/null | head -n1)
  [ -n "$trayer_window" ]
}

# The windows trayer holds: what the X11 tray itself shows.
embedded() { xwininfo -tree -id "$trayer_window" 2>/dev/null | grep -cE '^\s+0x[0-9a-f]+ .*[0-9]+x[0-9]+\+' || true; }

x11_icon_seen() {
  local base=$1 limit=${2:-15}
  local end=$(( $(now_ms) + limit * 1000 )) now=$WORK/now.png box
  while [ "$(now_ms)" -lt "$end" ]; do
    if [ "$(embedded)" -gt 0 ]; then
      grab "$now"
      box=$(changed_box "$base" "$now" "1280x40+0+0")
      if [ -n "$box" ]; then
        printf '%s' "$box"
        return 0
      fi
    fi
    sleep 0.3
  done
  return 1
}

desk_start() { x11_start; }
desk_icon_seen() { x11_icon_seen "$1" "${2:-20}"; }

. "$LIB/menus.sh"
menu_app=quorvel-tray-fallback
names_from_tray=yes
desktop_main() {
  case "$MODE" in
    walk|submenus) menu_walk ;;
    *) die "mode $MODE is measured on GNOME and Plasma" ;;
  esac
}
