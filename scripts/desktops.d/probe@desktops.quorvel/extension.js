// Turns on the shell's unsafe mode, so that the desktop check can ask the shell itself what its
// top bar and menus show through org.gnome.Shell.Eval. Only ever installed in the throw-away
// home of a headless test session.
let previous = null;

function init() {}

function enable() {
  previous = global.context.unsafe_mode;
  global.context.unsafe_mode = true;
}

function disable() {
  if (previous !== null) global.context.unsafe_mode = previous;
  previous = null;
}
