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

click_at() { "$pointer_tool" move "$1" "$2" click "${3:-left}" >> "$RUN/logs/pointer.log" 2>&1; }
menus() { atspi menus waybar; }
menu_labels() { menus | jq -r --argjson d "$1" '[.[$d][]? | .name] | join(" | ")'; }
menus_open() { [ "$(menus | jq length)" -gt 0 ]; }
atspi() { /usr/bin/python3 "$LIB/atspi.py" "$@" 2>> "$RUN/logs/atspi.log"; }

# choose LABEL: in the open menu (the deepest), moves the keyboard selection to the entry and
# activates it. GTK skips separators and disabled entries when moving.
choose() {
  local n
  n=$(menus | jq --arg l "$1" '.[-1] | [.[] | select(.name != "-" and .enabled)] | map(.name) | index($l) // -1')
  [ "$n" -ge 0 ] || { note "no \"$1\" in the menu: $(menu_labels -1)"; return 1; }
  local keys=(Down) i
  for ((i = 0; i < n; i++)); do keys+=(Down); done
  local k
  for k in "${keys[@]}"; do wtype -k "$k"; sleep 0.05; done
  wtype -k Return
  note "chose \"$1\" (entry $n) with the keyboard"
}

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
  local cx cy
  read -r cx cy <<<"$(box_center "$icon_box")"
  t0=$(now_ms)
  click_at "$cx" "$cy"
  if wait_until 10 menus_open; then
    t_menu=$(( $(now_ms) - t0 ))
    sleep 0.5
    shot menu >/dev/null
    say "menu: $(menu_labels 0)"
    t0=$(now_ms)
    choose "Click here to connect" || true
    local svc_ok=no
    wait_until 30 vpn_running && svc_ok=yes
    sleep 2
    t_connect=$(( $(now_ms) - t0 ))
    click_at "$cx" "$cy"
    wait_until 10 menus_open && sleep 0.5
    shot connected >/dev/null
    say "menu after connect: $(menu_labels 0)"
    [ "$svc_ok" = yes ] || t_connect=
    t0=$(now_ms)
    choose Quit || true
    wait_until 15 tray_gone && t_quit=$(( $(now_ms) - t0 ))
  else
    shot no-menu >/dev/null
  fi
  sleep 1
  shot quit >/dev/null
  result_line "$DESKTOP" "seen: icon $(secs "$t_icon") s, menu by click ${t_menu:+$(secs "$t_menu") s}${t_menu:-NOT OPENED}, connect ${t_connect:+$(secs "$t_connect") s}${t_connect:-NOT DONE}, Quit ${t_quit:+$(secs "$t_quit") s}${t_quit:-NOT DONE} (entries chosen with the keyboard; no sub-menu or organization steps on sway)"
}
vpn_running() { [ "$(curl -s --max-time 5 --unix-socket "$QUORVEL_SERVICE_SOCKET" http://local/vpn/status | jq -r .running)" = true ]; }

desktop_main() {
  case "$MODE" in
    walk|submenus) sway_walk ;;
    *) die "mode $MODE is measured on GNOME and Plasma" ;;
  esac
}
