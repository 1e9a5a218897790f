# sway with waybar on the headless wlroots backend. waybar is the tray host (its "tray" module
# holds the StatusNotifierWatcher). The seat has no pointer: quorvel-virtual-pointer clicks. The
# menu's entries are read from the accessibility tree (GTK); their places on the screen come from
# screenshots (atspi.py), since keys never reach a bar's menus.

pointer_tool=$BIN/tools/virtual-pointer/quorvel-virtual-pointer

sway_start() {
  unset DISPLAY WAYLAND_DISPLAY
  export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman XDG_SESSION_TYPE=wayland \
         XDG_CURRENT_DESKTOP=sway
  start_bus session-bus DBUS_SESSION_BUS_ADDRESS
  cat > "$WORK/waybar.json" <<'EOF'
{"layer": "top", "position": "top", "height": 30,
 "modules-left": ["sway/workspaces"], "modules-right": ["tray", "clock"],
 "tray": {"icon-size": 22, "spacing": 8}}
EOF
  cat > "$WORK/sway.config" <<EOF
output HEADLESS-1 resolution 1280x800 bg #2e3440 solid_color
exec waybar -l debug -c $WORK/waybar.json > $RUN/logs/waybar.log 2>&1
EOF
  start_bg sway sway -c "$WORK/sway.config"
  wait_until 30 wayland_up || die "sway did not come up (logs/sway.log)"
  wait_until 30 has_owner org.kde.StatusNotifierWatcher || die "waybar brought no StatusNotifierWatcher (logs/waybar.log)"
  sleep 2
}
wayland_up() {
  local s
  s=$(ls "$XDG_RUNTIME_DIR" 2>/dev/null | grep -E '^wayland-[0-9]+$' | head -n1)
  [ -n "$s" ] || return 1
  export WAYLAND_DISPLAY=$s
  export SWAYSOCK
  SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock 2>/dev/null | head -n1)
  [ -n "$SWAYSOCK" ] && grim "$WORK/probe.png" 2>/dev/null
}
has_owner() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}

sway_icon_seen() {
  local base=$1 limit=${2:-15}
  local end=$(( $(now_ms) + limit * 1000 )) now=$WORK/now.png box
  while [ "$(now_ms)" -lt "$end" ]; do
    if tray_registered; then
      grab "$now"
      # The bar's right end, left of the clock.
      box=$(changed_box "$base" "$now" "1195x28+30+0")
      if [ -n "$box" ]; then
        printf '%s' "$box"
        return 0
      fi
    fi
    sleep 0.3
  done
  return 1
}

. "$LIB/menus.sh"
atspi() { QD_POINTER=$pointer_tool QD_BAR=30 /usr/bin/python3 "$LIB/atspi.py" "$@" 2>> "$RUN/logs/atspi.log"; }
menu_app=waybar
names_from_tray=yes
# A click outside closes waybar's menus (keys do not reach them); an empty spot of the desktop.
close_menus() { "$pointer_tool" move 640 700 sleep 100 click left 2>> "$RUN/logs/atspi.log"; sleep 0.3; }

desk_start() { sway_start; }
desk_icon_seen() { sway_icon_seen "$1" "${2:-20}"; }

# Without the pointer helper (it needs libwayland-dev) only the icon can be checked.
icon_only() {
  sway_start
  start_standins
  local base=$WORK/base.png t0
  grab "$base"
  shot desktop >/dev/null
  t0=$(now_ms)
  start_tray
  wait_until 20 has_tray_name || die "the tray took no bus name (logs/tray.log)"
  if ! icon_box=$(sway_icon_seen "$base" 20); then
    shot not-seen >/dev/null
    result_line "$DESKTOP" "NOT SEEN after 20 s"
    return 1
  fi
  shot icon >/dev/null
  kill_tray
  result_line "$DESKTOP" "seen: icon $(secs $(( $(now_ms) - t0 ))) s; no clicks (quorvel-virtual-pointer not built: needs libwayland-dev)"
}

desktop_main() {
  case "$MODE" in
    walk|submenus) if [ -x "$pointer_tool" ]; then menu_walk; else icon_only; fi ;;
    *) die "mode $MODE is measured on GNOME and Plasma" ;;
  esac
}
