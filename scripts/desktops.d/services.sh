# Responsiveness of the shell with a large organization: a trivial bus call to the shell in a
# loop all along, its worst latency per phase, and the shell's memory at start and after ten
# connect/disconnect cycles. The desktop file provides: desk_start, desk_probe (the trivial
# call), desk_shell_pid, desk_icon_seen, desk_icon_shown, desk_open_menu, desk_click PATH, desk_close_menu,
# desk_groups (the group entries inside Resources), desk_subgroups PATH (the groups inside a
# group), desk_submenu_state PATH ("open, N entries, ..." or why not), desk_scroll_end.

readonly settle_limit=${SETTLE_LIMIT:-180}
cycles=${CYCLES:-10}

latency_loop() {
  while :; do
    local t0 t1
    t0=$(now_ms)
    desk_probe >/dev/null 2>&1
    t1=$(now_ms)
    echo "$t0 $((t1 - t0))" >> "$WORK/latency"
    sleep 0.1
  done
}

phase_begin() { phase_name=$1; phase_t0=$(now_ms); note "phase $1"; }
phase_end() {
  local t1
  t1=$(now_ms)
  echo "$phase_t0 $t1 $phase_name" >> "$WORK/phases"
  local worst
  worst=$(awk -v a="$phase_t0" -v b="$t1" '$1 >= a - 100 && $1 <= b && $2 > w { w = $2 } END { print w + 0 }' "$WORK/latency")
  say "$phase_name: $(secs $((t1 - phase_t0))) s, worst shell latency ${worst} ms"
  printf '%s=%s ms (%s s)\n' "$phase_name" "$worst" "$(secs $((t1 - phase_t0)))" >> "$WORK/phase-results"
}

# Waits until the shell answers fast again (five answers under 250 ms in a row), up to the limit.
settle() {
  local end=$(( $(now_ms) + settle_limit * 1000 )) good=0
  sleep "${1:-1}"
  while [ "$(now_ms)" -lt "$end" ]; do
    local t0 t1
    t0=$(now_ms)
    desk_probe >/dev/null 2>&1
    t1=$(now_ms)
    if [ $((t1 - t0)) -lt 250 ]; then good=$((good + 1)); else good=0; fi
    [ "$good" -ge 5 ] && return 0
    sleep 0.2
  done
  say "the shell did not settle within ${settle_limit} s"
  return 1
}

rss_mb() { awk '/^VmRSS/ { printf "%d", $2 / 1024 }' "/proc/$(desk_shell_pid)/status" 2>/dev/null; }

trayctl_click() { "$BIN/tools/trayctl/trayctl" --item "$tray_name" click "$1" >/dev/null 2>> "$RUN/logs/trayctl.log"; }
tray_says() { tray_dump | grep -qE -- "^$1( \(|$)"; }
connected() { tray_says "Connected"; }
disconnected() { tray_says "Not connected"; }

# Connect and disconnect go through the tray's menu as a host click does (Event on the tray's
# menu object); the shell then receives what it would after a click of its own.
# A click can be lost while the tray renders (its entries get new ids): clicked again after 20 s.
click_until() {
  local title=$1 state=$2 try
  for try in 1 2 3; do
    trayctl_click "$title" || true
    wait_until 20 "$state" && return 0
    note "still not $state 20 s after clicking \"$title\" (try $try)"
  done
  wait_until "$settle_limit" "$state"
}
connect() { click_until "Click here to connect" connected; }
disconnect() { click_until "Quorvel" disconnected; }

# Whether the sub-menu at PATH shows its entries after one click (a host that rebuilds its menu
# on the way may close it instead); noted with the results.
opened_at_first_click() {
  local state
  state=$(desk_submenu_state "$1")
  say "after one click, $1: $state"
  case "$state" in open,*) ;; *) echo "$1 not open after one click: $state" >> "$WORK/notes" ;; esac
}

services_main() {
  local services=${SERVICES:-3000}
  desk_start
  if [ "${MONITOR:-no}" = yes ]; then
    # Every message's time and kind, and the menu's calls and signals with their arguments
    # (replies left out: their icons would fill the log).
    start_bg bus-profile dbus-monitor --session --profile
    start_bg menu-calls dbus-monitor --session "type='method_call',interface='com.canonical.dbusmenu'" \
      "type='signal',interface='com.canonical.dbusmenu'"
  fi
  start_standins "$services"
  : > "$WORK/latency"; : > "$WORK/phases"; : > "$WORK/phase-results"; : > "$WORK/notes"
  latency_loop &
  pids+=($!)
  sleep 3
  local rss0 base=$WORK/base.png
  rss0=$(rss_mb)
  grab "$base"
  phase_begin idle; sleep 3; phase_end

  phase_begin start
  start_tray
  wait_until 20 has_tray_name || die "the tray took no bus name"
  tray_name=$(tray_bus_name)
  icon_box=$(desk_icon_seen "$base") || { phase_end; die "icon not seen with $services services"; }
  settle 3
  phase_end
  # A host that drops the item after showing it leaves nothing to measure: start the tray again
  # (a few times) and say so.
  local restarts=0
  while ! desk_icon_shown && [ "$restarts" -lt 4 ]; do
    restarts=$((restarts + 1))
    say "the icon was shown, then dropped by the host: starting the tray again ($restarts)"
    kill_tray
    start_tray "tray-$restarts"
    wait_until 20 has_tray_name || die "the tray took no bus name"
    tray_name=$(tray_bus_name)
    icon_box=$(desk_icon_seen "$base") || true
    settle 3 || true
  done
  desk_icon_shown || die "the host keeps dropping the icon; nothing to measure"
  [ "$restarts" -gt 0 ] && echo "restarts=$restarts (the host dropped the icon after showing it)" >> "$WORK/notes"
  shot icon >/dev/null

  phase_begin connect
  connect || say "not connected within ${settle_limit} s"
  settle 2
  phase_end

  phase_begin reconnect
  disconnect || say "not disconnected within ${settle_limit} s"
  settle 1
  connect || say "not connected again within ${settle_limit} s"
  settle 2
  phase_end

  phase_begin "open menu"
  desk_open_menu || say "the menu did not open"
  settle 1
  phase_end
  shot menu >/dev/null

  # Plasma's menu opens again from the icon for each path read, after the open one is closed; the
  # first closing stalls that shell before it asks the tray anything (as much with 30 services as
  # with 3,000): timed apart, so that opening Resources is Resources' own.
  phase_begin "close the menu"
  desk_close_menu
  settle 1
  phase_end
  phase_begin "open the menu again"
  desk_open_menu || say "the menu did not open again"
  settle 1
  phase_end

  phase_begin "open Resources"
  desk_click Resources || say "could not open Resources"
  settle 2
  phase_end
  shot resources >/dev/null

  local group
  group=$(desk_groups | head -n1)
  if [ -n "$group" ]; then
    phase_begin "open a group"
    desk_click "Resources/$group" || say "could not open $group"
    settle 2
    phase_end
    shot group >/dev/null
    opened_at_first_click "Resources/$group"
    # At thousands of entries the groups hold groups: the last level too, as the user goes on
    # (its first group: one further down may be past the screen's edge, where no click reaches).
    local inner
    inner=$(desk_subgroups "Resources/$group" | head -n1)
    if [ -n "$inner" ]; then
      phase_begin "open a group inside it"
      desk_click "Resources/$group/$inner" || say "could not open $group/$inner"
      settle 2
      phase_end
      shot inner-group >/dev/null
      opened_at_first_click "Resources/$group/$inner"
    fi
  else
    echo "open a group=n/a (Resources has no groups)" >> "$WORK/phase-results"
    say "Resources has no groups: a flat list of $(desk_resource_count) entries"
  fi

  phase_begin "scroll to the end"
  desk_scroll_end
  settle 2
  phase_end
  shot scrolled >/dev/null
  desk_close_menu
  settle 1

  local rss_start
  rss_start=$(rss_mb)
  local i cycle_t0 done_cycles=0
  cycle_t0=$(now_ms)
  phase_begin "$cycles connect/disconnect cycles"
  for i in $(seq 1 "$cycles"); do
    disconnect || break
    settle 1 || break
    connect || break
    settle 1 || break
    done_cycles=$i
    note "cycle $i: shell RSS $(rss_mb) MB"
  done
  phase_end
  local rss_end
  rss_end=$(rss_mb)
  shot after-cycles >/dev/null

  local phases
  phases=$(grep -v '^idle=' "$WORK/phase-results" | grep -v 'cycles=' | sed 's/ ([0-9.]* s)//' | paste -sd ',' - | sed 's/,/, /g')
  result_line "$DESKTOP" "$services services: worst shell latency per phase: $phases; idle $(grep '^idle=' "$WORK/phase-results" | sed 's/^idle=//; s/ (.*//'), cycles $(grep 'cycles=' "$WORK/phase-results" | sed 's/^.*=//')"
  [ -s "$WORK/notes" ] && result_line "" "$(paste -sd ';' "$WORK/notes" | sed 's/;/; /g')"
  result_line "" "shell RSS: $rss0 MB before the tray, $rss_start MB at start (connected, menu opened), $rss_end MB after $done_cycles of $cycles connect/disconnect cycles ($(( rss_end - rss_start )) MB)"
  cp "$WORK/latency" "$RUN/latency.txt"
  cp "$WORK/phases" "$RUN/phases.txt"
}
