// The terminal window for client shells: the first installed emulator of a fixed list runs the
// command under bash and keeps an interactive shell open once the client ends.

#include <string>
#include <string_view>

#include "internal/launch/clients/command.h"
#include "internal/launch/clients/launch_error.h"
#include "internal/launch/clients/launcher.h"
#include "internal/launch/clients/safetext/safetext.h"
#include "internal/launch/clients/emulators.h"
#include "lib/exec/shell_quote.h"
#include "lib/plainlog/plainlog.h"

namespace quorvel::launch::clients {
namespace {

std::string terminalLine(const Emulator& emulator, const std::string& command, const std::string& title) {
  const std::string script = command + "; exec bash";
  const std::string invocation = "bash -c " + exec::ShellQuote(script);
  std::string line;
  line.append(emulator.program).append(" ").append(emulator.titleOption).append(" ");
  line.append(exec::ShellQuote(title)).append(" ").append(emulator.shellOption).append(" ");
  line.append(emulator.shellAsOneWord ? exec::ShellQuote(invocation) : invocation);
  return line;
}

}  // namespace

Status Launcher::OpenInTerminal(const std::string& command, const std::string& name) const {
  // A NUL would cut the shell line short (and the line run would not be the one asked for).
  if (auto checked = clients::safetext::CheckText("window title", name); !checked) return checked;
  if (auto checked = clients::safetext::CheckText("command", command); !checked) return checked;
  const Emulator* emulator = FindInstalledEmulator();
  if (emulator == nullptr) return Fail("no suitable terminal found", kTerminalNotInstalled);

  const std::string line = terminalLine(*emulator, command, name);
  plainlog::Print("Terminal command: " + line);
  auto started = exec::Start(programCommand({"sh", "-c", line}));
  if (!started) return std::unexpected(started.error());
  return {};
}

}  // namespace quorvel::launch::clients
