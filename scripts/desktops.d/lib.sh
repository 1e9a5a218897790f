# Helpers shared by every desktop session of scripts/desktops. Sourced by session.sh, which runs
# as the ordinary desktop user with RUN (this desktop's output folder), WORK (a short private
# folder for sockets), BIN (the tray build) and DESKTOP set.

pids=()
shot_no=0

now_ms() { date +%s%3N; }
secs() { awk -v ms="$1" 'BEGIN { printf "%.1f", ms / 1000 }'; }
# took MS TEXT: "1.2 s", or TEXT when nothing was measured.
took() { if [ -n "$1" ]; then echo "$(secs "$1") s"; else echo "$2"; fi; }

# Everything the session does goes to steps.log; say() also shows it on the terminal.
note() { printf '%s %s\n' "$(date +%T.%3N)" "$*" >> "$RUN/steps.log"; }
say() { note "$*"; printf '  [%s] %s\n' "$DESKTOP" "$*" >&2; }
die() { say "FAILED: $*"; result_line "$DESKTOP" "FAILED: $*"; exit 1; }

# A result line goes to the terminal (through the parent) and into results.txt.
result_line() {
  local line
  line=$(printf '%-13s %s' "$1" "$2")
  printf '%s\n' "$line" >> "$RUN/results.txt"
}

# Starts a program in the background with its output in logs/NAME.log; remembers its pid.
start_bg() {
  local name=$1; shift
  "$@" >> "$RUN/logs/$name.log" 2>&1 &
  pids+=($!)
  note "started $name (pid $!): $*"
}

stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  sleep 0.5
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  pids=()
}

# wait_until SECONDS COMMAND...: polls the command every 0.1 s until it succeeds.
wait_until() {
  local limit=$1; shift
  local end=$(( $(now_ms) + limit * 1000 ))
  while [ "$(now_ms)" -lt "$end" ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# An Xvfb on a free display; exports DISPLAY.
start_xvfb() {
  local geometry=${1:-1280x800x24}
  local fdfile=$WORK/xvfb.display
  : > "$fdfile"
  Xvfb -displayfd 9 -screen 0 "$geometry" +extension GLX -nolisten tcp 9>"$fdfile" >> "$RUN/logs/xvfb.log" 2>&1 &
  pids+=($!)
  wait_until 20 test -s "$fdfile" || die "Xvfb did not start (logs/xvfb.log)"
  export DISPLAY=":$(head -n1 "$fdfile" | tr -d '[:space:]')"
  note "Xvfb on $DISPLAY"
}

# start_bus NAME VARIABLE: a private dbus-daemon with the session configuration; exports its
# address as VARIABLE.
start_bus() {
  local name=$1
  local file=$WORK/$name.address
  : > "$file"
  dbus-daemon --session --nofork --nopidfile --print-address=9 9>"$file" >> "$RUN/logs/$name.log" 2>&1 &
  pids+=($!)
  wait_until 10 test -s "$file" || die "the $name bus did not start"
  export "$2=$(head -n1 "$file")"
  note "$name bus: ${!2}"
}

# Screenshots: numbered, named after the step; the contact sheet lists them in order.
shot() {
  local label=$1
  shot_no=$((shot_no + 1))
  local file
  file=$(printf '%s/shots/%s-%02d-%s.png' "$RUN" "$DESKTOP" "$shot_no" "$label")
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then grim "$file" 2>> "$RUN/logs/grim.log"; else import -window root "$file" 2>> "$RUN/logs/import.log"; fi
  note "screenshot $(basename "$file")"
  printf '%s' "$file"
}

# A screenshot only for comparing, not kept for the sheet.
grab() {
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then grim "$1" 2>/dev/null; else import -window root "$1" 2>/dev/null; fi
}

# changed_box BASE NOW GEOMETRY: the bounding box (WxH+X+Y, screen coordinates) of the pixels
# that differ between two screenshots inside GEOMETRY (WxH+X+Y); nothing when none differ.
changed_box() {
  local geo=$3 ox oy diff=$WORK/diff.png
  ox=$(sed -E 's/^[0-9]+x[0-9]+\+([0-9]+)\+[0-9]+$/\1/' <<<"$geo")
  oy=$(sed -E 's/^[0-9]+x[0-9]+\+[0-9]+\+([0-9]+)$/\1/' <<<"$geo")
  convert "$1" "$2" -crop "$geo" +repage -compose difference -composite -colorspace gray \
    -threshold 12% "$diff" 2>/dev/null || return 0
  local mean
  mean=$(convert "$diff" -format '%[fx:mean]' info: 2>/dev/null)
  awk -v m="${mean:-0}" 'BEGIN { exit !(m > 0) }' || return 0
  local w h x y
  read -r w h x y <<<"$(convert "$diff" -trim -format '%w %h %X %Y' info: 2>/dev/null)"
  [ -n "$w" ] || return 0
  printf '%dx%d+%d+%d' "$w" "$h" $((${x#+} + ox)) $((${y#+} + oy))
}

box_center() {
  local w h x y
  IFS='x+' read -r w h x y <<<"$1"
  printf '%d %d' $((x + w / 2)) $((y + h / 2))
}

crop_to() { convert "$1" -crop "$2" +repage "$3" 2>/dev/null; }

# The stand-ins: simulated background service and GUI process, as scripts/demo wires them.
# start_standins [SERVICES [SCENARIO]]: generated services, or a scenario file of the service.
start_standins() {
  local services=${1:-0} scenario=${2:-}
  export QUORVEL_SERVICE_SOCKET=$WORK/quorvel.sock
  local args=(--socket "$QUORVEL_SERVICE_SOCKET")
  [ "$services" -gt 0 ] && args+=(--services "$services")
  [ -n "$scenario" ] && args+=(--scenario "$scenario")
  start_bg sim-service "$BIN/tools/sim-service/quorvel-sim-service" "${args[@]}"
  wait_until 20 test -S "$QUORVEL_SERVICE_SOCKET" || die "the simulated service did not start (logs/sim-service.log)"
  start_bg sim-gui "$BIN/tools/sim-gui/quorvel-sim-gui" --stay
  wait_until 20 test -S "$TMPDIR/desktop-app-tray.sock" || die "the simulated GUI did not start (logs/sim-gui.log)"
}

tray_pid=
start_tray() {
  local name=${1:-tray}
  "$BIN/tray/quorvel-tray" >> "$RUN/logs/$name.log" 2>&1 &
  tray_pid=$!
  pids+=($tray_pid)
  note "started the tray (pid $tray_pid)"
}

# The tray's bus name once it has one; empty otherwise.
tray_bus_name() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames 2>/dev/null |
    grep -oE "org\.kde\.StatusNotifierItem-${tray_pid}-[0-9]+" | head -n1
}

registered_items() {
  gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null
}

tray_registered() {
  local name
  name=$(tray_bus_name)
  [ -n "$name" ] && registered_items | grep -qF "$name"
}

tray_gone() { ! kill -0 "$tray_pid" 2>/dev/null; }
has_tray_name() { [ -n "$(tray_bus_name)" ]; }

kill_tray() {
  [ -n "$tray_pid" ] || return 0
  kill -TERM "$tray_pid" 2>/dev/null || true
  wait_until 5 tray_gone || kill -KILL "$tray_pid" 2>/dev/null || true
  wait "$tray_pid" 2>/dev/null || true
  tray_pid=
}

# The tray's own menu over the bus (trayctl as a reader, not a host): only where reading it
# cannot change what the desktop under test sees.
tray_dump() { "$BIN/tools/trayctl/trayctl" --item "$(tray_bus_name)" dump 2>/dev/null; }

# Everything on the session bus, as evidence for what the desktop asked and the tray answered.
monitor_bus() { start_bg dbus-monitor dbus-monitor --session; }
