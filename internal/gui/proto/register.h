#pragma once

// Puts the four definition files of the GUI link into the process's descriptor pool, so that
// reflection (text form, JSON, server reflection) knows every message and service, including
// the Daemon service that no code of ours calls.

#include "lib/errors/error.h"

namespace quorvel::gui::proto {

// The definition files, by the paths they import each other with.
inline constexpr const char* kFiles[] = {
    "internal/gui/proto/common.proto",
    "internal/gui/proto/tray.proto",
    "internal/gui/proto/gui.proto",
    "internal/gui/proto/daemon.proto",
};

// Called once by the program entry; safe to call again. Fails when a file or service is missing.
Status RegisterAll();

}  // namespace quorvel::gui::proto
