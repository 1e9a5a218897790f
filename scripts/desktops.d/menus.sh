# The main path on desktops whose menus show in the accessibility tree (Plasma's Qt menus, the
# fallback program's GTK menus): entries found by their labels, clicked with the pointer where
# the desktop shows them. The desktop file sets menu_app and provides desk_start and
# desk_icon_seen BASE LIMIT.

atspi() { /usr/bin/python3 "$LIB/atspi.py" "$@" 2>> "$RUN/logs/atspi.log"; }

svc_get() { curl -s --max-time 5 --unix-socket "$QUORVEL_SERVICE_SOCKET" "http://local$1"; }
vpn_is() { svc_get /vpn/status | grep -q "\"vpn_running\": *$1"; }
org_current() { svc_get /orgs/current | grep -q "\"$1\""; }

menus() { atspi menus "$menu_app"; }
menu_count() { menus | jq length; }
menus_open() { [ "$(menu_count)" -gt 0 ]; }
menus_closed() { [ "$(menu_count)" = 0 ]; }
# The entries of the open menu at a depth (0 the top menu), joined by " | ".
menu_labels() { menus | jq -r --argjson d "$1" '[.[$d][]? | .name] | join(" | ")'; }

open_menu() {
  local cx cy
  read -r cx cy <<<"$(box_center "$icon_box")"
  xdotool mousemove "$cx" "$cy" click 1
  wait_until 10 menus_open
}

close_menus() {
  local i
  for i in 1 2 3 4; do
    menus_closed && return 0
    xdotool key Escape
    sleep 0.3
  done
  xdotool mousemove 640 400 click 1
  wait_until 3 menus_closed
}

# click_in DEPTH LABEL: clicks the entry of the open menu at that depth; for a sub-menu, waits
# until it opens.
click_in() {
  local depth=$1 label=$2 e
  e=$(menus | jq -c --argjson d "$depth" --arg l "$label" '[.[$d][]? | select(.name == $l)][0] // empty')
  [ -n "$e" ] || { note "no \"$label\" in menu $depth: $(menu_labels "$depth")"; return 1; }
  local x y
  x=$(jq -r '.x + (.w / 2 | floor)' <<<"$e"); y=$(jq -r '.y + (.h / 2 | floor)' <<<"$e")
  xdotool mousemove "$x" "$y" click 1
  note "clicked \"$label\" in menu $depth at $x,$y"
  if [ "$(jq -r .submenu <<<"$e")" = true ]; then
    wait_until 5 menu_depth_is $((depth + 2)) || note "\"$label\" opened no sub-menu"
    sleep 0.5
  fi
}
menu_depth_is() { [ "$(menu_count)" -ge "$1" ]; }

# The menu opened, then each entry of PATH opened in turn; prints what the last one holds.
show_submenu() {
  local path=$1 depth=0 part
  close_menus
  open_menu || { echo "(the menu did not open)"; return 1; }
  sleep 0.5
  IFS=/ read -r -a parts <<<"$path"
  for part in "${parts[@]}"; do
    click_in "$depth" "$part" || { echo "(no \"$part\")"; return 1; }
    depth=$((depth + 1))
  done
  local holds
  holds=$(menu_labels "$depth")
  local geo
  geo=$(menus | jq -r --argjson d "$depth" 'if (.[$d] | length) > 0 then "\(.[$d] | length) entries" else "empty" end')
  echo "${holds:-(empty)} [$geo]"
}

step_line() {
  printf '    %-34s %s\n' "$1" "$2" >> "$RUN/results.txt"
  say "$1: $2"
}

# The main path through menus read from the accessibility tree: the sub-menus opened before a
# change and reopened after it, at each step.
menu_walk() {
  desk_start
  start_standins
  local base=$WORK/base.png t0 t_icon t_menu t_connect t_switch t_quit bad=()
  grab "$base"
  shot desktop >/dev/null
  t0=$(now_ms)
  start_tray
  wait_until 20 has_tray_name || die "the tray took no bus name (logs/tray.log)"
  tray_name=$(tray_bus_name)
  if ! icon_box=$(desk_icon_seen "$base" 20); then
    shot not-seen >/dev/null
    local reg=no
    tray_registered && reg=yes
    result_line "$DESKTOP" "NOT SEEN after 20 s (registered with the watcher: $reg)"
    return 1
  fi
  t_icon=$(( $(now_ms) - t0 ))
  shot icon >/dev/null
  t0=$(now_ms)
  open_menu || die "the menu did not open on a click"
  t_menu=$(( $(now_ms) - t0 ))
  sleep 0.5
  shot menu >/dev/null
  local top org
  top=$(menu_labels 0)
  step_line "menu before connect" "$top"
  # The organization entry is the sub-menu that holds "Add Organization".
  org=$(svc_get /orgs/current | jq -r '.subdomain // .current_org // empty' 2>/dev/null)
  org=${org:-acme}
  step_line "1. $org, before connect" "$(show_submenu "$org")"
  shot "org-before-connect" >/dev/null
  close_menus

  open_menu || die "the menu did not reopen"
  t0=$(now_ms)
  click_in 0 "Click here to connect" || die "no \"Click here to connect\""
  wait_until 60 vpn_is true || die "the service was not asked to connect"
  sleep 2
  close_menus
  open_menu
  wait_until 30 top_has "Connected" || bad+=("the top menu does not say Connected")
  t_connect=$(( $(now_ms) - t0 ))
  shot connected >/dev/null
  step_line "2. menu after connect" "$(menu_labels 0)"
  close_menus

  local other=globex holds
  holds=$(show_submenu "$org/$other")
  shot "$org-$other-after-connect" >/dev/null
  step_line "3. $org → $other, after connect" "$holds"
  grep -q "Switch to this org" <<<"$holds" && grep -q "Log out" <<<"$holds" || bad+=("$org → $other: $holds")

  t0=$(now_ms)
  if click_in 2 "Switch to this org"; then
    wait_until 30 org_current "$other" || bad+=("the service was not asked to switch to $other")
    sleep 3
    t_switch=$(( $(now_ms) - t0 ))
    holds=$(show_submenu Resources)
    shot "resources-after-switch" >/dev/null
    step_line "4. Resources after switching to $other" "$holds"
    [[ "$holds" == "(empty)"* || "$holds" == "(no "* || "$holds" == *"[empty]" ]] && bad+=("Resources after the switch: $holds")
    close_menus

    holds=$(show_submenu "$other/$org")
    step_line "5. $other → $org" "$holds"
    if click_in 2 "Switch to this org"; then
      wait_until 30 org_current "$org" || bad+=("the service was not asked to switch back")
      sleep 3
      holds=$(show_submenu "Exit nodes")
      shot "exit-nodes-after-switch-back" >/dev/null
      step_line "6. Exit nodes after switching back" "$holds"
      local n
      n=$(menus | jq '[.[1][]? | select(.name != "None" and .name != "-")] | length')
      [ "${n:-0}" -gt 0 ] || bad+=("Exit nodes after switching back: $holds")
      close_menus
      holds=$(show_submenu Resources)
      step_line "7. Resources after switching back" "$holds"
      close_menus
    else
      bad+=("$other → $org has no \"Switch to this org\"")
    fi
  else
    bad+=("no \"Switch to this org\" to click")
    close_menus
  fi

  open_menu || true
  t0=$(now_ms)
  click_in 0 Quit || die "no Quit in the menu"
  wait_until 15 tray_gone || die "the tray did not end after Quit"
  t_quit=$(( $(now_ms) - t0 ))
  sleep 2
  shot quit >/dev/null
  local state="sub-menus current"
  [ ${#bad[@]} -gt 0 ] && state="STALE OR EMPTY: $(printf '%s; ' "${bad[@]}")"
  # The summary goes first in the results.
  local summary
  summary=$(printf '%-13s %s' "$DESKTOP" "seen: icon $(secs "$t_icon") s, menu by click $(secs "$t_menu") s, connect $(secs "$t_connect") s, switch ${t_switch:+$(secs "$t_switch") s}${t_switch:-not done}, Quit $(secs "$t_quit") s; $state")
  { echo "$summary"; cat "$RUN/results.txt"; } > "$WORK/results" && mv "$WORK/results" "$RUN/results.txt"
}
top_has() { menus | jq -e --arg l "$1" '[.[0][]? | select(.name == $l)] | length > 0' >/dev/null; }

