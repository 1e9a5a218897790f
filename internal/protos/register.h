#pragma once

// Puts the four definition files of the GUI link into the process's descriptor pool, so that
// reflection (text form, JSON, server reflection) knows every message and service, including
// the Daemon service that no code of ours calls.

#include "lib/errors/error.h"

namespace quorvel::protofiles {

// The definition files, by the paths they import each other with.
inline constexpr const char* kFiles[] = {
    "internal/protos/common.proto",
    "internal/protos/tray.proto",
    "internal/protos/gui.proto",
    "internal/protos/daemon.proto",
};

// Called once by the program entry; safe to call again. Fails when a file or service is missing.
Status RegisterAll();

}  // namespace quorvel::protofiles
