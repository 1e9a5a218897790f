#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks what a desktop finds there: the program
# starts from its installed place, the launcher and the autostart entry are valid desktop entries
# that name the installed program and icon, every icon sits where the hicolor theme looks, and the
# tools stay out of the default install.
# Arguments: build dir, full bin dir, full data dir, full autostart dir, icon name, icon sizes.
set -euo pipefail
build_dir=$1 bin_dir=$2 data_dir=$3 autostart_dir=$4 icon=$5 sizes=$6

work=$(mktemp -d)
tray_pid=
cleanup() {
  if [ -n "$tray_pid" ]; then
    kill -KILL "$tray_pid" 2>/dev/null || true
    wait "$tray_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root=$work/root
DESTDIR=$root cmake --install "$build_dir" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }

program=$root$bin_dir/quorvel-tray
[ -x "$program" ] || fail "no program at $program"
# The X11 tray icon program goes beside the tray, where the tray looks for it first.
if [ -x "$build_dir/tray/quorvel-tray-fallback" ]; then
  [ -x "$root$bin_dir/quorvel-tray-fallback" ] || fail "no X11 tray icon program beside the program"
fi
for tool in trayctl quorvel-sim-service quorvel-sim-gui quorvel-sim-cloud; do
  [ ! -e "$root$bin_dir/$tool" ] || fail "$tool is in the default install"
done

# The entries: valid, and pointing at what was installed.
launcher=$root$data_dir/applications/quorvel-tray.desktop
autostart=$root$autostart_dir/quorvel-tray.desktop
for entry in "$launcher" "$autostart"; do
  [ -f "$entry" ] || fail "missing $entry"
  desktop-file-validate "$entry" || fail "$entry is not a valid desktop entry"
  grep -qx "Exec=$bin_dir/quorvel-tray" "$entry" || fail "$entry does not start $bin_dir/quorvel-tray"
  # A package removed without purging leaves the autostart entry in /etc; TryExec makes it inert.
  grep -qx "TryExec=$bin_dir/quorvel-tray" "$entry" || fail "$entry is not skipped without the program"
  grep -qx "Icon=$icon" "$entry" || fail "$entry does not name icon $icon"
  grep -qx "Terminal=false" "$entry" || fail "$entry opens a terminal"
done
grep -qx "Categories=Network;" "$launcher" || fail "launcher is not in the Network category"

# Icons: the scalable one, and each PNG of the size its folder says (width and height from the IHDR chunk).
hicolor=$root$data_dir/icons/hicolor
grep -q "<svg" "$hicolor/scalable/apps/$icon.svg" || fail "no scalable icon"
for size in $sizes; do
  png=$hicolor/${size}x${size}/apps/$icon.png
  [ -f "$png" ] || fail "missing $png"
  read -r width height < <(od -An -j16 -N8 -tu1 "$png" |
    awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "$png is ${width}x${height}"
done

# The installed program starts: it prints its start-up line. A private home, temporary folder and
# session bus address keep it away from this machine's desktop and files.
mkdir -p "$work/home" "$work/tmp"
HOME=$work/home TMPDIR=$work/tmp XDG_CONFIG_HOME=$work/home/.config \
  DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus "$program" >"$work/out.log" 2>&1 &
tray_pid=$!
for _ in $(seq 600); do
  grep -q "starting app with" "$work/out.log" && break
  kill -0 "$tray_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "starting app with" "$work/out.log" || { cat "$work/out.log"; fail "installed program printed no start-up line"; }

# A logout: SIGTERM ends it cleanly, and soon.
kill -TERM "$tray_pid"
for _ in $(seq 300); do
  kill -0 "$tray_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$tray_pid" 2>/dev/null && { cat "$work/out.log"; fail "installed program still runs 30 s after SIGTERM"; }
status=0
wait "$tray_pid" || status=$?
tray_pid=
[ "$status" = 0 ] || { cat "$work/out.log"; fail "installed program ended with $status on SIGTERM"; }
echo "installed tree checked"
