#pragma once

// Handing a resource to the desktop: an address to the default browser, an SSH session to a
// terminal emulator window.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/service/records.h"
#include "internal/logs/logger.h"
#include "lib/errors/error.h"

namespace quorvel::launch::terminal {

// Opens `url` with xdg-open, an https address in any case ("https://" is put in front unless the
// url starts with it). True when the opener was started; it is not waited for.
bool OpenInBrowser(std::string_view url);

// Opens ssh to the resource's name (its upstream port unless 22; `username` may be empty) in a
// terminal window titled with the name. On success "terminal" is saved as the resource's SSH
// client with `username`; a failure is logged to `logger` and returned.
Status OpenSSHTerminal(const service::Service& service, std::string_view username, logs::Logger& logger);

// The ssh command as a shell fragment: program, options and port as they are, the target as one
// quoted word (behind "--" when it starts with a dash, so it cannot be read as an option).
std::string SSHCommand(std::string_view host, std::uint32_t port, std::string_view username);

// Finds the first installed terminal emulator and starts it through `sh -c` with the window
// title `name` (quoted as one word) running `sshCommand`, a shell fragment whose outside values
// are already quoted. "no terminal found" when none is installed; a title or command holding a
// NUL or another control character, or text that is not UTF-8, is refused. Not waited for.
Status executeWithLinuxTerminal(std::string_view sshCommand, std::string_view name);

// The `sh -c` line that executeWithLinuxTerminal would run with `program`.
std::string TerminalLine(std::string_view program, std::string_view sshCommand, std::string_view name);

}  // namespace quorvel::launch::terminal
