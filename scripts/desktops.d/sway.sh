# sway with waybar on the headless wlroots backend. waybar is the tray host (its "tray" module
# holds the StatusNotifierWatcher). The seat has no pointer: quorvel-virtual-pointer clicks, and
# the menu's entries are read from the accessibility tree (GTK) and chosen with the keyboard.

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

atspi() { QD_POINTER=$pointer_tool /usr/bin/python3 "$LIB/atspi.py" "$@" 2>> "$RUN/logs/atspi.log"; }
close_menus() { wtype -k Escape 2>/dev/null; sleep 0.3; }
# sway_menu [--click LABEL]: the menu opened from the icon (JSON), LABEL chosen in it.
sway_menu() {
  local cx cy
  close_menus
  read -r cx cy <<<"$(box_center "$icon_box")"
  atspi open waybar "$cx" "$cy" "" "$@"
}
top_labels() { jq -r '[.menus[0][]? | select(.visible) | .name] | join(" | ")'; }

sway_walk() {
  sway_start
  start_standins
  local base=$WORK/base.png t0 t_icon t_menu="" t_connect="" t_quit="" clicks=yes
  [ -x "$pointer_tool" ] || clicks=no
  grab "$base"
  shot desktop >/dev/null
  t0=$(now_ms)
  start_tray
  wait_until 20 has_tray_name || die "the tray took no bus name (logs/tray.log)"
  tray_name=$(tray_bus_name)
  if ! icon_box=$(sway_icon_seen "$base" 20); then
    shot not-seen >/dev/null
    local reg=no
    tray_registered && reg=yes
    result_line "$DESKTOP" "NOT SEEN after 20 s (registered with the watcher: $reg)"
    return 1
  fi
  t_icon=$(( $(now_ms) - t0 ))
  shot icon >/dev/null
  if [ "$clicks" = no ]; then
    kill_tray
    result_line "$DESKTOP" "seen: icon $(secs "$t_icon") s; no clicks (quorvel-virtual-pointer not built: needs libwayland-dev)"
    return 0
  fi
  local json
  t0=$(now_ms)
  if json=$(sway_menu) && [ "$(jq '.menus[0] | length' <<<"$json")" -gt 0 ]; then
    t_menu=$(( $(now_ms) - t0 ))
    shot menu >/dev/null
    say "menu: $(top_labels <<<"$json")"
    t0=$(now_ms)
    sway_menu --click "Click here to connect" >/dev/null || say "could not choose \"Click here to connect\""
    local svc_ok=no
    wait_until 30 vpn_running && svc_ok=yes
    sleep 2
    t_connect=$(( $(now_ms) - t0 ))
    json=$(sway_menu)
    shot connected >/dev/null
    say "menu after connect: $(top_labels <<<"$json")"
    grep -q "| Connected |" <<<"| $(top_labels <<<"$json") |" || svc_ok=no
    [ "$svc_ok" = yes ] || t_connect=
    t0=$(now_ms)
    sway_menu --click Quit >/dev/null || say "could not choose Quit"
    wait_until 15 tray_gone && t_quit=$(( $(now_ms) - t0 ))
  else
    shot no-menu >/dev/null
  fi
  sleep 1
  shot quit >/dev/null
  result_line "$DESKTOP" "seen: icon $(secs "$t_icon") s, menu by click $(took "$t_menu" "NOT OPENED"), connect $(took "$t_connect" "NOT DONE"), Quit $(took "$t_quit" "NOT DONE") (entries chosen with the keyboard; no sub-menu or organization steps on sway)"
}
vpn_running() { [ "$(curl -s --max-time 5 --unix-socket "$QUORVEL_SERVICE_SOCKET" http://local/vpn/status | jq -r .running)" = true ]; }

desk_start() { sway_start; }

desktop_main() {
  case "$MODE" in
    walk|submenus) sway_walk ;;
    *) die "mode $MODE is measured on GNOME and Plasma" ;;
  esac
}
