# The main path on desktops whose menus show in the accessibility tree (Plasma's Qt menus, the
# fallback program's GTK menus): each step opens the menu with a click on the icon, opens
# sub-menus by clicking them, reads what each shows, and clicks an entry, all with the pointer
# where the desktop shows them. The desktop file sets menu_app and provides desk_start and
# desk_icon_seen BASE LIMIT.

atspi() { /usr/bin/python3 "$LIB/atspi.py" "$@" 2>> "$RUN/logs/atspi.log"; }

svc_get() { curl -s --max-time 5 --unix-socket "$QUORVEL_SERVICE_SOCKET" "http://local$1"; }
vpn_is() { [ "$(svc_get /vpn/status | jq -r .running)" = "$1" ]; }
org_current() { [ "$(svc_get /orgs | jq -r .current)" = "$1" ]; }

close_menus() {
  local i
  for i in 1 2 3 4; do xdotool key Escape; sleep 0.15; done
  sleep 0.3
}

# menu_json PATH [--click LABEL]: the menu opened from the icon and the sub-menus of PATH opened
# in turn (JSON: {"menus": [[entries], ...], "clicked": ...}); with --click, LABEL clicked in the
# last one.
# Menus drawn by libdbusmenu-gtk (waybar, the fallback program) keep each entry's accessible name
# at its first text while the label drawn changes (names_from_tray=yes): there the entries are
# named by their place in the tray's own menu, read just before, and the entries whose
# accessible name differs are counted in $WORK/stale-names.
names_from_tray=no
menu_json() {
  local cx cy json titles=()
  close_menus
  read -r cx cy <<<"$(box_center "$icon_box")"
  if [ "$names_from_tray" = yes ] && tray_dump > "$WORK/titles"; then titles=(--titles "$WORK/titles"); fi
  json=$(atspi open "$menu_app" "$cx" "$cy" "$@" "${titles[@]}")
  local rc=$?
  local stale
  stale=$(jq -r '.stale_names // 0' <<<"$json" 2>/dev/null)
  [ "${stale:-0}" -gt 0 ] 2>/dev/null && echo "$stale" >> "$WORK/stale-names"
  printf '%s\n' "$json"
  return $rc
}

# Labels of a menu (visible entries), joined by " | ", and how many there are.
labels_of() { jq -r --argjson d "$1" '[.menus[$d][]? | select(.visible) | .name] | join(" | ")'; }
count_of() { jq -r --argjson d "$1" '[.menus[$d][]? | select(.visible and .name != "-")] | length'; }

# What the sub-menu at PATH holds, as "a | b | c [N entries]", or why it could not be read.
show_submenu() {
  local json depth
  json=$(menu_json "$1")
  if jq -e .error <<<"$json" >/dev/null 2>&1; then
    echo "($(jq -r .error <<<"$json"))"
    return 1
  fi
  depth=$(jq '.menus | length - 1' <<<"$json")
  local labels n
  labels=$(labels_of "$depth" <<<"$json")
  n=$(count_of "$depth" <<<"$json")
  if [ "$n" = 0 ]; then echo "(empty) [empty]"; else echo "$labels [$n entries]"; fi
}

# click_path PATH LABEL: opens the menu and PATH, clicks LABEL there.
click_path() {
  local json
  json=$(menu_json "$1" --click "$2")
  [ "$(jq -r .clicked <<<"$json" 2>/dev/null)" = "$2" ] || { note "could not click $2 in \"$1\": $json"; return 1; }
  note "clicked \"$2\" in \"${1:-the menu}\""
}

# switch_org FROM TO: "Switch to this org" clicked where the desktop shows it; when the desktop
# shows no such entry (a sub-menu left empty), the same click sent to the tray's menu object, so
# that the steps after it can still be checked.
switch_org() {
  local from=$1 to=$2
  if [ "$flat" = yes ]; then
    click_path "$from" "Switch to $to"
    return
  fi
  click_path "$from/$to" "Switch to this org" && return 0
  if "$BIN/tools/trayctl/trayctl" --item "$tray_name" click "$from/$to/Switch to this org" >> "$RUN/logs/trayctl.log" 2>&1; then
    bad+=("$from/$to showed no \"Switch to this org\" (switched through the tray's menu object instead)")
    step_line "   (switch)" "$from/$to showed no \"Switch to this org\"; switched through the tray's menu object"
    return 0
  fi
  return 1
}

# What a paste would give, through the desktop's own clipboard tool.
clipboard() {
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then timeout 3 wl-paste -n 2>/dev/null; else timeout 3 xclip -o -selection clipboard 2>/dev/null; fi
}
clipboard_is() { [ "$(clipboard)" = "$1" ]; }

# The device entry copies its address: clicked where the desktop shows it, then pasted back.
copy_address() {
  local addr tool=xclip
  [ -n "${WAYLAND_DISPLAY:-}" ] && tool=wl-paste
  addr=$(svc_get /state | jq -r '.self_ip_v4 // empty')
  if ! command -v "$tool" >/dev/null; then
    step_line "2c. This device: $addr" "not checked: no $tool"
    return 0
  fi
  if ! click_path "" "This device: $addr"; then
    step_line "2c. This device: $addr" "NOT CLICKED (no such entry shown)"
    bad+=("no \"This device: $addr\" to click")
    return 0
  fi
  if wait_until 5 clipboard_is "$addr"; then
    step_line "2c. This device: $addr" "clicked; pasted back with $tool: \"$(clipboard)\""
  else
    step_line "2c. This device: $addr" "clicked; pasted back with $tool: \"$(clipboard)\" (NOT the address)"
    bad+=("the address pasted back is \"$(clipboard)\"")
  fi
  # Plasma shows its clipboard applet in the tray once the clipboard holds something: the icon
  # moves over.
  if declare -F desk_locate_icon >/dev/null; then
    sleep 2
    local now
    if now=$(desk_locate_icon) && [ -n "$now" ] && [ "$now" != "$icon_box" ]; then
      note "the icon moved from $icon_box to $now after the copy"
      icon_box=$now
    fi
  fi
}

step_line() {
  printf '    %-34s %s\n' "$1" "$2" >> "$RUN/results.txt"
  say "$1: $2"
}

# The main path, with the sub-menus opened before a change and reopened after it, each printed.
menu_walk() {
  desk_start
  monitor_bus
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

  local org other holds
  org=$(svc_get /orgs | jq -r '.current // empty')
  org=${org:-acme}
  other=$(svc_get /orgs | jq -r --arg o "$org" '[.orgs[]? | select(. != $o)][0] // empty')
  other=${other:-globex}

  t0=$(now_ms)
  local json
  json=$(menu_json "") || die "the menu did not open on a click"
  t_menu=$(( $(now_ms) - t0 ))
  shot menu >/dev/null
  step_line "menu before connect" "$(labels_of 0 <<<"$json")"
  local holds1
  holds1=$(show_submenu "$org")
  step_line "1. $org, before connect" "$holds1"
  # GTK names an entry by its accessible description where the tray gives one ("Switch to
  # globex" for "globex"): the entries are found by either.
  local flat=no
  shot "$org-before-connect" >/dev/null

  t0=$(now_ms)
  click_path "" "Click here to connect" || die "no \"Click here to connect\" in the menu"
  wait_until 60 vpn_is true || die "the service was not asked to connect"
  local top
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    sleep 1
    top=$(menu_json "" | labels_of 0)
    grep -q "| Connected |" <<<"| $top |" && break
  done
  t_connect=$(( $(now_ms) - t0 ))
  shot connected >/dev/null
  step_line "2. menu after connect" "$top"
  grep -q "| Connected |" <<<"| $top |" || bad+=("the menu does not say Connected")

  # Opened now, reopened after the organization changes: Plasma keeps what it fetched.
  step_line "2a. Resources after connect" "$(show_submenu Resources)"
  step_line "2b. Exit nodes after connect" "$(show_submenu "Exit nodes")"
  copy_address

  if [ "$flat" = yes ]; then
    holds=$(show_submenu "$org")
    shot "$org-after-connect" >/dev/null
    step_line "3. $org, after connect" "$holds"
    grep -q "Switch to $other" <<<"$holds" || bad+=("$org: $holds")
  else
    holds=$(show_submenu "$org/$other")
    shot "$org-$other-after-connect" >/dev/null
    step_line "3. $org → $other, after connect" "$holds"
    grep -q "Switch to this org" <<<"$holds" && grep -q "Log out" <<<"$holds" || bad+=("$org → $other: $holds")
  fi

  t0=$(now_ms)
  if switch_org "$org" "$other"; then
    wait_until 30 org_current "$other" || bad+=("the service was not asked to switch to $other")
    sleep 3
    t_switch=$(( $(now_ms) - t0 ))
    holds=$(show_submenu Resources)
    shot "resources-after-switch" >/dev/null
    step_line "4. Resources after switching to $other" "$holds"
    [[ "$holds" == *"[empty]" || "$holds" == "(no "* ]] && bad+=("Resources after the switch: $holds")
    holds=$(show_submenu "Exit nodes")
    step_line "5. Exit nodes after the switch" "$holds"

    if [ "$flat" = yes ]; then
      holds=$(show_submenu "$other")
      step_line "6. $other" "$holds"
    else
      holds=$(show_submenu "$other/$org")
      step_line "6. $other → $org" "$holds"
    fi
    if switch_org "$other" "$org"; then
      wait_until 30 org_current "$org" || bad+=("the service was not asked to switch back")
      sleep 3
      holds=$(show_submenu "Exit nodes")
      shot "exit-nodes-after-switch-back" >/dev/null
      step_line "7. Exit nodes after switching back" "$holds"
      [[ "$holds" == "None [1 entries]" || "$holds" == *"[empty]" || "$holds" == "(no "* ]] && bad+=("Exit nodes after switching back: $holds")
      holds=$(show_submenu Resources)
      step_line "8. Resources after switching back" "$holds"
      [[ "$holds" == *"[empty]" || "$holds" == "(no "* ]] && bad+=("Resources after switching back: $holds")
    else
      bad+=("$other → $org has no \"Switch to this org\"")
    fi
  else
    bad+=("no \"Switch to this org\" to click in $org → $other")
  fi

  t0=$(now_ms)
  click_path "" Quit || die "no Quit in the menu"
  wait_until 15 tray_gone || die "the tray did not end after Quit"
  t_quit=$(( $(now_ms) - t0 ))
  sleep 2
  shot quit >/dev/null
  local state="sub-menus current"
  if [ -s "$WORK/stale-names" ]; then
    step_line "(accessible names)" "up to $(sort -n "$WORK/stale-names" | tail -n1) entries of a menu kept an old accessible name while showing a new label (libdbusmenu-gtk); entries named by their place in the tray's menu"
  fi
  if [ ${#bad[@]} -gt 0 ]; then
    state="STALE OR EMPTY: $(printf '%s; ' "${bad[@]}")"
    state=${state%; }
  fi
  # The summary goes first in the results.
  local summary
  summary=$(printf '%-13s %s' "$DESKTOP" "seen: icon $(secs "$t_icon") s, menu by click $(secs "$t_menu") s, connect $(secs "$t_connect") s, switch $(if [ -n "${t_switch:-}" ]; then echo "$(secs "$t_switch") s"; else echo "not done"; fi), Quit $(secs "$t_quit") s; $state")
  { echo "$summary"; cat "$RUN/results.txt" 2>/dev/null; } > "$WORK/results" && mv "$WORK/results" "$RUN/results.txt"
}
