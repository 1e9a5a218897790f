# One desktop's session, run by scripts/desktops as the desktop user in a process group of its
# own: a private HOME, runtime folder and session bus, the desktop, the stand-ins and the tray.
set -uo pipefail
: "${RUN:?}" "${WORK:?}" "${BIN:?}" "${DESKTOP:?}" "${MODE:?}" "${LIB:?}"

export HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/run TMPDIR=$WORK/tmp
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"

# shellcheck source=lib.sh
. "$LIB/lib.sh"
trap 'stop_all; cp -r "$HOME/.quorvel/logs/." "$RUN/logs/" 2>/dev/null; exit' EXIT
trap 'exit 130' INT TERM

note "session $DESKTOP, mode $MODE, as $(id -un), build $BIN"
case "$DESKTOP" in
  gnome|gnome-enable) . "$LIB/gnome.sh" ;;
  plasma) . "$LIB/plasma.sh" ;;
  sway) . "$LIB/sway.sh" ;;
  x11) . "$LIB/x11.sh" ;;
esac
desktop_main
