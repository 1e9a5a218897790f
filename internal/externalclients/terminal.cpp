// The terminal window for client shells: the first installed emulator of a fixed list runs the
// command under bash and keeps an interactive shell open once the client ends.

#include <array>
#include <string>
#include <string_view>

#include "internal/externalclients/command.h"
#include "internal/externalclients/launcher.h"
#include "internal/externalclients/safetext/safetext.h"
#include "lib/exec/shell_quote.h"
#include "lib/plainlog/plainlog.h"

namespace quorvel::externalclients {
namespace {

struct TerminalTemplate {
  std::string_view name;
  std::string_view titleOption;
  std::string_view commandOption;
  // Some emulators take the whole bash invocation as one word that they split themselves.
  bool invocationAsOneWord;
};

constexpr std::array<TerminalTemplate, 7> kTerminals{{
    {"gnome-terminal", "--title", "--", false},
    {"konsole", "--title", "-e", false},
    {"xterm", "-T", "-e", false},
    {"terminator", "-T", "-e", false},
    {"xfce4-terminal", "--title", "-e", true},
    {"lxterminal", "--title", "-e", false},
    {"mate-terminal", "--title", "-e", true},
}};

const TerminalTemplate* findTerminal() {
  for (const TerminalTemplate& terminal : kTerminals) {
    if (exec::Run(programCommand({"which", std::string(terminal.name)}))) return &terminal;
  }
  return nullptr;
}

std::string terminalLine(const TerminalTemplate& terminal, const std::string& command, const std::string& title) {
  const std::string script = command + "; exec bash";
  const std::string invocation = "bash -c " + exec::ShellQuote(script);
  std::string line;
  line.append(terminal.name).append(" ").append(terminal.titleOption).append(" ");
  line.append(exec::ShellQuote(title)).append(" ").append(terminal.commandOption).append(" ");
  line.append(terminal.invocationAsOneWord ? exec::ShellQuote(invocation) : invocation);
  return line;
}

}  // namespace

Status Launcher::OpenInTerminal(const std::string& command, const std::string& name) const {
  // A NUL would cut the shell line short (and the line run would not be the one asked for).
  if (auto checked = safetext::CheckText("window title", name); !checked) return checked;
  if (auto checked = safetext::CheckText("command", command); !checked) return checked;
  const TerminalTemplate* terminal = findTerminal();
  if (terminal == nullptr) return Fail("no suitable terminal found");

  const std::string line = terminalLine(*terminal, command, name);
  plainlog::Print("Terminal command: " + line);
  auto started = exec::Start(programCommand({"sh", "-c", line}));
  if (!started) return std::unexpected(started.error());
  return {};
}

}  // namespace quorvel::externalclients
