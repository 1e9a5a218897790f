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
# How long the fallback program takes to pop up the menu, Resources and its first and last
# group, connected, with SERVICES resources (names NAME_LENGTH characters long when set: a
# scenario made for it; else the simulated service's generated ones).
popup_times() {
  local services=${SERVICES:-3000} length=${NAME_LENGTH:-0} scenario=
  x11_start
  monitor_bus
  if [ "$length" -gt 0 ]; then
    scenario=$WORK/scenario.json
    /usr/bin/python3 "$LIB/scenario.py" "$LIB/../../tools/sim-service/sample-scenario.json" "$services" "$length" > "$scenario" ||
      die "could not write the scenario"
    note "scenario: $services resources with names of $length characters ($(stat -c %s "$scenario") bytes)"
    start_standins 0 "$scenario"
  else
    start_standins "$services"
  fi
  local base=$WORK/base.png
  grab "$base"
  start_tray
  wait_until 20 has_tray_name || die "the tray took no bus name (logs/tray.log)"
  tray_name=$(tray_bus_name)
  icon_box=$(x11_icon_seen "$base" 60) || die "icon not seen"
  shot icon >/dev/null
  "$BIN/tools/trayctl/trayctl" --item "$tray_name" click "Click here to connect" >> "$RUN/logs/trayctl.log" 2>&1
  wait_until 120 tray_says_connected || die "not connected within 120 s"
  sleep 5
  export QD_WAIT=60
  local json line path
  json=$(menu_json "" --no-list)
  shot menu >/dev/null
  line="menu $(jq -r '.took_ms[0] // "not shown"' <<<"$json") ms"
  local which
  for which in first last; do
    # Down the groups to the entries: Resources, then the first (last) group at each level.
    path=Resources
    local depth=1
    while :; do
      json=$(menu_json "$path")
      local opened filled n sub
      opened=$(jq -r --argjson d "$depth" '.took_ms[$d] // "not shown"' <<<"$json")
      filled=$(jq -r --argjson d "$depth" '.filled_ms[$d - 1] // "never"' <<<"$json")
      n=$(jq -r --argjson d "$depth" '.counts[$d]' <<<"$json")
      line+=", ${path#Resources/}: shown $opened ms, filled $filled ms ($n entries)"
      sub=$(jq -r --argjson d "$depth" --arg w "$which" '[.menus[$d][]? | select(.submenu and .visible) | .name] | if $w == "first" then .[0] else .[-1] end // empty' <<<"$json")
      [ -n "$sub" ] && [ "$depth" -lt 4 ] || break
      path+="/$sub"
      depth=$((depth + 1))
    done
    shot "$which-group" >/dev/null
    line+="; widest entry $(jq -r --argjson d "$depth" '[.menus[$d][]?.w] | max' <<<"$json") px"
    [ "$which" = first ] && line+=" | "
  done
  close_menus
  result_line "$DESKTOP" "$services resources$([ "$length" -gt 0 ] && echo ", names of $length characters"): $line"
  result_line "" "last label: $(jq -r '.menus[-1][-1].name // "?"' <<<"$json" | cut -c1-100)"
}
tray_says_connected() { tray_dump | grep -qE '^Connected( |$)'; }

desktop_main() {
  case "$MODE" in
    walk|submenus) menu_walk ;;
    services) popup_times ;;
    *) die "mode $MODE is measured on GNOME and Plasma" ;;
  esac
}
