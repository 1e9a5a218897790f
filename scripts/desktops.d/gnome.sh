# GNOME Shell 43 on Xvfb with Debian's AppIndicator extension. What the shell shows is read from
# the shell itself (its Eval, opened by a probe extension in this throw-away home) and checked
# against the screenshot at the same place.

readonly appindicator=ubuntu-appindicators@ubuntu.com
readonly probe=probe@desktops.quorvel

# shell_eval JS: the JSON the shell returns; fails when the shell refuses or does not answer.
shell_eval() {
  local out
  out=$(timeout "${EVAL_TIMEOUT:-20}" gdbus call --timeout "${EVAL_TIMEOUT:-20}" --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
          --method org.gnome.Shell.Eval "$1" 2>/dev/null) || return 1
  [[ "$out" == "(true, "* ]] || return 1
  out=${out#(true, }
  out=${out%)}
  out=${out:1:${#out}-2}
  printf '%s\n' "${out//\\\\/\\}"
}
view() { shell_eval "qd.$1"; }

shell_version() {
  timeout 10 gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties.Get org.gnome.Shell ShellVersion
}

shell_pid=
# gnome_start on|off: the shell with the AppIndicator extension on or off.
gnome_start() {
  export XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome
  start_xvfb
  start_bus session-bus DBUS_SESSION_BUS_ADDRESS
  start_bus system-bus DBUS_SYSTEM_BUS_ADDRESS
  local data=$HOME/.local/share/gnome-shell
  mkdir -p "$data/extensions"
  touch "$data/lock-warning-shown"
  cp -r "$LIB/$probe" "$data/extensions/"
  local enabled="'$probe'"
  [ "$1" = on ] && enabled="'$appindicator', $enabled"
  gsettings set org.gnome.shell enabled-extensions "[$enabled]"
  gsettings set org.gnome.shell welcome-dialog-last-shown-version '999'
  # Software rendering on two shared cores: animations only add waiting.
  gsettings set org.gnome.desktop.interface enable-animations false
  env G_MESSAGES_DEBUG=Ubuntu-AppIndicators gnome-shell --x11 --replace --sm-disable >> "$RUN/logs/gnome-shell.log" 2>&1 &
  shell_pid=$!
  pids+=($shell_pid)
  local t0
  t0=$(now_ms)
  wait_until 120 shell_version || die "GNOME Shell did not come up (logs/gnome-shell.log)"
  wait_until 60 shell_eval "$(cat "$LIB/gnome-view.js")" || die "GNOME Shell does not answer Eval: the probe extension did not load"
  # The shell starts in the overview; Escape leaves it as a user would, Eval if that is lost.
  wait_until 60 started_up || die "GNOME Shell did not finish starting up"
  sleep 1
  xdotool key Escape
  wait_until 5 overview_hidden || shell_eval 'Main.overview.hide()' >/dev/null
  wait_until 20 overview_hidden || die "the overview does not close"
  sleep 1
  note "GNOME Shell $(shell_version | grep -oE "[0-9.]+" | head -n1) up in $(secs $(( $(now_ms) - t0 ))) s"
}
overview_hidden() { [ "$(shell_eval '!Main.overview.visible && !Main.overview.animationInProgress')" = true ]; }
started_up() { [ "$(shell_eval 'Main.layoutManager._startingUp')" = false ]; }

# Waits until the shell shows the tray's button and the screenshot at its place differs from
# BASE; prints the box. Fails after LIMIT seconds.
icon_seen() {
  local name=$1 base=$2 limit=${3:-15}
  local end=$(( $(now_ms) + limit * 1000 )) icon now=$WORK/now.png
  while [ "$(now_ms)" -lt "$end" ]; do
    icon=$(view "icon('$name')") || icon=
    if [ "$(jq -r '.shown // false' <<<"$icon" 2>/dev/null)" = true ]; then
      local geo
      geo=$(jq -r '"\(.w)x\(.h)+\(.x)+\(.y)"' <<<"$icon")
      grab "$now"
      if [ -n "$(changed_box "$base" "$now" "$geo")" ]; then
        printf '%s' "$geo"
        return 0
      fi
    fi
    sleep 0.2
  done
  return 1
}

# click_entry PATH: clicks the entry of the open menu at a path of labels, where the shell
# shows it. Sub-menus on the way must be open.
click_entry() {
  local entry x y
  entry=$(view "entry('$tray_name', '$1')") || return 1
  [ "$(jq -r .found <<<"$entry")" = true ] && [ "$(jq -r .shown <<<"$entry")" = true ] || { note "entry $1 not shown: $entry"; return 1; }
  x=$(jq -r .x <<<"$entry"); y=$(jq -r .y <<<"$entry")
  xdotool mousemove "$x" "$y" click 1
  note "clicked $1 at $x,$y"
}

# The menu as the shell holds it, one line per entry, sub-menus indented.
menu_text() {
  view "menu('$tray_name')" | jq -r '
    def walk(d): .[] | select(.visible) |
      ((("  " * d) + .label + (if .checked then " [x]" else "" end) + (if .sensitive then "" else " (disabled)" end)),
       (if .sub then (.sub | walk(d + 1)) else empty end));
    if .present then (.items | walk(0)) else "(no menu)" end'
}

# The labels of a sub-menu at a path, joined by " | ".
submenu_labels() {
  view "menu('$tray_name')" | jq -r --arg path "$1" '
    def find($p): if ($p | length) == 0 then . else (.[] | select(.label == $p[0]) | .sub | find($p[1:])) end;
    [.items | find($path | split("/")) | .[]? | select(.visible) | .label] | join(" | ")'
}

menu_open() { [ "$(view "menu('$tray_name')" | jq -r .open)" = true ]; }

open_menu() {
  local cx cy
  read -r cx cy <<<"$(box_center "$icon_box")"
  xdotool mousemove "$cx" "$cy" click 1
  wait_until 10 menu_open
}

close_menu() {
  menu_open || return 0
  xdotool key Escape
  wait_until 5 menu_closed || true
}
menu_closed() { ! menu_open; }

# The organization entry: the sub-menu that holds "Add Organization".
org_entry() {
  view "menu('$tray_name')" | jq -r '[.items[] | select(.sub and .visible and ([.sub[].label] | index("Add Organization"))) | .label][0] // empty'
}
label_shown() { view "menu('$tray_name')" | jq -e --arg l "$1" '[.. | objects | select(.label? == $l and .visible)] | length > 0' >/dev/null; }

# ---- the main path --------------------------------------------------------------------------

tray_name=
icon_box=
gnome_walk() {
  local mode=$1
  gnome_start "$([ "$mode" = enable ] && echo off || echo on)"
  monitor_bus
  start_standins
  local base=$WORK/base.png
  grab "$base"
  shot desktop >/dev/null
  local t0 t_icon t_menu t_connect t_switch t_quit turn=""
  t0=$(now_ms)
  start_tray
  wait_until 20 has_tray_name || true
  tray_name=$(tray_bus_name)
  [ -n "$tray_name" ] || die "the tray took no bus name (logs/tray.log)"

  if [ "$mode" = enable ]; then
    local banner
    wait_until 30 banner_showing || die "no notice from the tray"
    banner=$(view "banner()")
    sleep 1
    shot notice >/dev/null
    say "notice: $(jq -r '.title + " — " + .body + " [" + (.actions | join(", ")) + "]"' <<<"$banner")"
    turn=$(turn_on_click)
    say "Turn on: $turn"
    t0=$(now_ms)
    # The extension's own button (top bar) appears now: compare against the shell with it.
  fi

  if ! icon_box=$(icon_seen "$tray_name" "$base" 20); then
    shot not-seen >/dev/null
    local reg=no
    tray_registered && reg=yes
    result_line "$DESKTOP" "NOT SEEN after 20 s (registered with the watcher: $reg)${turn:+; Turn on by $turn}"
    ext_log_summary
    return 1
  fi
  t_icon=$(( $(now_ms) - t0 ))
  shot icon >/dev/null
  say "icon seen at $icon_box after $(secs "$t_icon") s"

  t0=$(now_ms)
  open_menu || die "the menu did not open on a click"
  t_menu=$(( $(now_ms) - t0 ))
  sleep 0.5
  shot menu >/dev/null
  menu_text > "$RUN/menu-before-connect.txt"

  # A sub-menu opened before the connect, to be reopened after it.
  local org
  org=$(org_entry)
  if [ -n "$org" ]; then
    click_entry "$org" && sleep 0.5
    shot "submenu-$org" >/dev/null
    say "before connect, $org holds: $(submenu_labels "$org")"
  fi
  close_menu
  open_menu || die "the menu did not reopen"

  t0=$(now_ms)
  click_entry "Click here to connect" || die "no \"Click here to connect\" in the menu"
  wait_until 60 label_shown "Connected" || die "not connected after 60 s"
  t_connect=$(( $(now_ms) - t0 ))
  close_menu
  open_menu || die "the menu did not open after the connect"
  sleep 0.5
  shot connected >/dev/null
  menu_text > "$RUN/menu-connected.txt"

  local stale=""
  org=$(org_entry)
  if [ -n "$org" ]; then
    click_entry "$org" && sleep 0.5
    local other
    other=$(view "menu('$tray_name')" | jq -r --arg o "$org" '[.items[] | select(.label == $o) | .sub[] | select(.sub and .visible and .checked != true) | .label][0] // empty')
    say "after connect, $org holds: $(submenu_labels "$org")"
    if [ -n "$other" ]; then
      local holds
      holds=$(submenu_labels "$org/$other")
      say "after connect, $org/$other holds: $holds"
      grep -q "Switch to this org" <<<"$holds" || stale="$org/$other holds \"$holds\""
      t0=$(now_ms)
      click_entry "$org/$other" 2>/dev/null || true
      sleep 0.3
      shot "submenu-$other" >/dev/null
      if click_entry "$org/$other/Switch to this org"; then
        close_menu
        wait_until 30 org_is "$other" || stale="${stale:+$stale; }the organization did not switch"
        # A switch ends in a connection to the new organization, a moment after its title shows:
        # until then the menu is still changing under the pointer.
        wait_until 30 label_shown "Connected" || stale="${stale:+$stale; }not connected after the switch"
        t_switch=$(( $(now_ms) - t0 ))
        close_menu
        open_menu && sleep 0.5
        shot switched >/dev/null
        say "after the switch, Resources holds: $(submenu_labels Resources | cut -c1-200)"
        menu_text > "$RUN/menu-switched.txt"
      fi
    fi
  fi
  close_menu
  open_menu || true
  t0=$(now_ms)
  click_entry Quit || die "no Quit in the menu"
  wait_until 15 tray_gone || die "the tray did not end after Quit"
  t_quit=$(( $(now_ms) - t0 ))
  sleep 1
  shot quit >/dev/null
  local gone=yes
  [ "$(view "icon('$tray_name')" | jq -r .present)" = true ] && gone=no
  result_line "$DESKTOP" "seen: icon $(secs "$t_icon") s${turn:+ (after Turn on by $turn)}, menu by click $(secs "$t_menu") s, connect $(secs "$t_connect") s, sub-menu after connect ${stale:-current}, switch $(if [ -n "${t_switch:-}" ]; then echo "$(secs "$t_switch") s"; else echo "not done"; fi), Quit $(secs "$t_quit") s (icon gone: $gone)"
  ext_log_summary
}

banner_showing() { [ "$(view "banner()" | jq -r .showing)" = true ]; }
button_shown() { [ "$(view "bannerButton(\"$1\")" | jq -r .shown)" = true ]; }
# The organization entry carries the current organization's name as its title.
org_is() { view "menu('$tray_name')" | jq -e --arg o "$1" '[.items[] | select(.label == $o and .sub)] | length > 0' >/dev/null; }

# "Turn on" in the notice: the banner's button by the pointer when the shell shows it, else the
# same call the button makes. Prints which.
turn_on_click() {
  local b x y
  # The buttons show when the pointer is over the banner.
  b=$(view "banner()")
  x=$(jq -r '.x + (.w / 2 | floor)' <<<"$b"); y=$(jq -r '.y + (.h / 2 | floor)' <<<"$b")
  xdotool mousemove "$x" "$y"
  if wait_until 3 button_shown "Turn on"; then
    b=$(view 'bannerButton("Turn on")')
    xdotool mousemove "$(jq -r .x <<<"$b")" "$(jq -r .y <<<"$b")" click 1
    xdotool mousemove 5 790
    echo "click"
    return
  fi
  view 'invokeAction("Show Quorvel in the top bar", "Turn on")' >/dev/null
  echo "its action"
}

ext_log_summary() {
  local log=$RUN/logs/gnome-shell.log
  local errs
  errs=$(grep -c "While initalizing proxy for ${tray_name:-none}" "$log" 2>/dev/null || true)
  [ "${errs:-0}" -gt 0 ] && say "extension log: $errs × \"While initalizing proxy for $tray_name\" ($(grep -m1 -o "While initalizing proxy for $tray_name: .*" "$log"))"
  return 0
}

# ---- repeated starts and "Turn on" ------------------------------------------------------------

extension_call() {
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method "org.gnome.Shell.Extensions.$1" "$appindicator" >/dev/null
}
no_watcher() { ! gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true; }
no_buttons() { [ "$(view 'keys().length')" = 0 ]; }

# One start of the tray: is its icon shown within 15 s, and still there 3 s later? Sets
# round_result ("seen" or why not) and round_ms.
round_result=
round_dropped=
round_ms=
one_round() {
  local i=$1 base=$2 t0=$3 box
  wait_until 20 has_tray_name || true
  tray_name=$(tray_bus_name)
  if [ -z "$tray_name" ]; then round_result="no bus name"; return; fi
  if box=$(icon_seen "$tray_name" "$base" 15); then
    round_ms=$(( $(now_ms) - t0 ))
    sleep 3
    if [ "$(view "icon('$tray_name')" | jq -r .shown)" = true ]; then round_result=seen; else round_result="shown, then dropped"; fi
  else
    local reg=no
    tray_registered && reg=yes
    round_result="not seen (registered with the watcher: $reg)"
  fi
  local errs
  errs=$(grep -c "While initalizing proxy for $tray_name:" "$RUN/logs/gnome-shell.log" 2>/dev/null || true)
  # The extension's proxy error drops the item; a tray that registers again is shown again, and the
  # round counts as seen, with the drop counted apart.
  round_dropped=
  if [ "${errs:-0}" -gt 0 ]; then
    if [ "$round_result" = seen ]; then round_dropped=yes; else round_result="$round_result; extension: proxy error"; fi
  fi
  note "round $i: $round_result${round_dropped:+ (dropped by the extension, shown again)}${round_ms:+ (${round_ms} ms)}"
}

# summary NAME N: "K of N" with times, from the rounds in $WORK/rounds.
summary() {
  local seen total times fails
  total=$2
  seen=$(grep -c '^seen ' "$WORK/rounds" || true)
  local dropped
  dropped=$(grep -c '^seen .* dropped$' "$WORK/rounds" || true)
  times=$(awk '$1 == "seen" { print $2 }' "$WORK/rounds" | sort -n | awk '
    { v[NR] = $1 } END { if (NR) printf "icon after %.1f / %.1f / %.1f s (min / median / max)", v[1] / 1000, v[int((NR + 1) / 2)] / 1000, v[NR] / 1000 }')
  fails=$(awk '$1 != "seen" { $2 = ""; sub(/^[^ ]* +/, ""); print }' "$WORK/rounds" | sort | uniq -c | awk '{ n = $1; $1 = ""; printf "%s%d ×%s", sep, n, $0; sep = "; " }')
  result_line "$DESKTOP" "$1: icon shown in $seen of $total${fails:+; failed: $fails}; $times; dropped by the extension and shown again: $dropped"
}

gnome_starts() {
  local n=$1 i
  gnome_start on
  monitor_bus
  start_standins
  local base=$WORK/base.png
  grab "$base"
  shot desktop >/dev/null
  : > "$WORK/rounds"
  for i in $(seq 1 "$n"); do
    round_ms=
    local t0
    t0=$(now_ms)
    start_tray "tray-$i"
    one_round "$i" "$base" "$t0"
    if [ "$round_result" = seen ]; then
      echo "seen $round_ms${round_dropped:+ dropped}" >> "$WORK/rounds"
      [ "$i" = 1 ] && shot "start-$i-icon" >/dev/null
    else
      echo "missed $i $round_result" >> "$WORK/rounds"
      shot "start-$i-not-seen" >/dev/null
    fi
    say "start $i of $n: $round_result${round_ms:+ after $(secs "$round_ms") s}"
    kill_tray
    wait_until 10 no_buttons || say "the extension still shows a button after the tray ended"
  done
  summary "starts, extension on" "$n"
  awk '$1 != "seen"' "$WORK/rounds" | sed 's/^missed /  missed start /' >> "$RUN/results.txt"
}

gnome_turn_on() {
  local n=$1 i
  gnome_start off
  monitor_bus
  start_standins
  local base=$WORK/base.png
  : > "$WORK/rounds"
  for i in $(seq 1 "$n"); do
    round_ms=
    # Each round as on a fresh login: extension off, no notice shown before, no tray.
    extension_call DisableExtension || true
    wait_until 15 no_watcher || say "the watcher is still on the bus with the extension off"
    view 'clearNotifications()' >/dev/null || true
    rm -f "$XDG_RUNTIME_DIR/quorvel-tray-gnome-extension-notice"
    sleep 0.5
    grab "$base"
    start_tray "tray-$i"
    if ! wait_until 30 banner_showing; then
      echo "missed $i no notice" >> "$WORK/rounds"
      shot "turn-on-$i-no-notice" >/dev/null
      say "round $i of $n: no notice"
      kill_tray
      continue
    fi
    [ "$i" = 1 ] && { sleep 1; shot notice >/dev/null; }
    local how t0
    how=$(turn_on_click)
    t0=$(now_ms)
    one_round "$i" "$base" "$t0"
    if [ "$round_result" = seen ]; then
      echo "seen $round_ms${round_dropped:+ dropped}" >> "$WORK/rounds"
      [ "$i" = 1 ] && shot "turn-on-$i-icon" >/dev/null
    else
      echo "missed $i $round_result" >> "$WORK/rounds"
      shot "turn-on-$i-not-seen" >/dev/null
    fi
    say "Turn on $i of $n (by $how): $round_result${round_ms:+ after $(secs "$round_ms") s}"
    kill_tray
  done
  summary "Turn on, extension off" "$n"
  awk '$1 != "seen"' "$WORK/rounds" | sed 's/^missed /  missed round /' >> "$RUN/results.txt"
}

desktop_main() {
  case "$MODE" in
    walk) gnome_walk "$([ "$DESKTOP" = gnome-enable ] && echo enable || echo on)" ;;
    starts) gnome_starts "$COUNT" ;;
    turn-on) gnome_turn_on "$COUNT" ;;
    services) . "$LIB/services.sh"; services_main gnome ;;
    submenus) die "the sub-menu sequence is measured on plasma" ;;
  esac
}

# ---- hooks of the responsiveness check --------------------------------------------------------

desk_start() { gnome_start on; }
desk_probe() {
  timeout 300 gdbus call --timeout 300 --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties.Get org.gnome.Shell ShellVersion
}
desk_shell_pid() { echo "$shell_pid"; }
desk_icon_seen() { icon_seen "$tray_name" "$1" 60; }
desk_icon_shown() { sleep 3; [ "$(EVAL_TIMEOUT=300 view "icon('$tray_name')" | jq -r .shown)" = true ]; }
desk_open_menu() { EVAL_TIMEOUT=300 open_menu; }
desk_close_menu() { close_menu; }
desk_click() { EVAL_TIMEOUT=300 click_entry "$1"; }
desk_groups() { EVAL_TIMEOUT=300 view "children('$tray_name', 'Resources', 200)" | jq -r '.items[]? | select(.sub) | .label'; }
desk_resource_count() { EVAL_TIMEOUT=300 view "children('$tray_name', 'Resources', 0)" | jq -r '.count // 0'; }
desk_subgroups() { EVAL_TIMEOUT=300 view "children('$tray_name', '$1', 200)" | jq -r '.items[]? | select(.sub) | .label'; }
# Sub-menus open inline in the shell's menu: open and shown, or closed (also when a rebuild of a
# menu above closed it).
desk_submenu_state() {
  local e c
  e=$(EVAL_TIMEOUT=300 view "entry('$tray_name', '$1')") || { echo "unreadable"; return; }
  if [ "$(jq -r .open <<<"$e")" != true ] || [ "$(jq -r .shown <<<"$e")" != true ]; then
    echo "closed"
    return
  fi
  c=$(EVAL_TIMEOUT=300 view "children('$tray_name', '$1', 1)")
  echo "open, $(jq -r .count <<<"$c") entries, the first \"$(jq -r '.items[0].label' <<<"$c")\""
}
# The mouse wheel over the open menu, until its end shows (or 400 notches).
desk_scroll_end() {
  local cx cy
  read -r cx cy <<<"$(box_center "$icon_box")"
  xdotool mousemove "$cx" $((cy + 200))
  local i
  for i in $(seq 1 40); do
    xdotool click --repeat 10 --delay 10 5
  done
}
