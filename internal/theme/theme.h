#pragma once

// The desktop theme watcher. The tray shows the same images on every theme, so there is nothing to
// follow: the callback runs once so that the caller's icon is set, and never again.

#include <functional>

namespace quorvel::theme {

// Calls `onChange` once, at once, on the calling thread, and returns. An empty callback is ignored.
void Watch(const std::function<void()>& onChange);

}  // namespace quorvel::theme
