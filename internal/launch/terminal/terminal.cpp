/*
 * Builds and starts the shell line that opens ssh in a terminal emulator, and opens addresses in
 * the browser through xdg-open. OpenSSHTerminal builds the ssh command; executeWithLinuxTerminal
 * checks it and the title, finds an installed emulator and runs the line from TerminalLine through
 * sh -c. A successful start then saves the SSH preference.
 */
#include "internal/launch/terminal/terminal.h"

#include "internal/launch/clients/launch_error.h"
#include "internal/launch/clients/safetext/safetext.h"
#include "internal/settings/socket_preference.h"
#include "internal/launch/clients/emulators.h"
#include "lib/exec/process.h"
#include "lib/exec/shell_quote.h"

namespace quorvel::launch::terminal {

bool OpenInBrowser(std::string_view url) {
  std::string address(url);
  if (!address.starts_with("https://")) address = "https://" + address;
  // The result tells only whether xdg-open could be started.
  return exec::Start(exec::Command{.argv = {"xdg-open", address}}).has_value();
}

std::string SSHCommand(std::string_view host, std::uint32_t port, std::string_view username) {
  std::string command = "ssh";
  // Port 22 is left out: host res1, port 2222 and user admin give ssh -p 2222 followed by the
  // quoted admin@res1.
  if (port != 22) command += " -p " + std::to_string(port);
  std::string target = username.empty() ? std::string(host) : std::string(username) + "@" + std::string(host);
  // ssh reads a leading dash as an option, and some options run commands.
  if (target.starts_with('-')) command += " --";
  command += ' ';
  command += exec::ShellQuote(target);
  return command;
}

// A known emulator gets its title option before the quoted name and its ssh option before the
// command; an unknown program gets only the name and command. The command is appended as given,
// its target already quoted.
std::string TerminalLine(std::string_view program, std::string_view sshCommand, std::string_view name) {
  const clients::Emulator* emulator = clients::FindEmulator(program);
  std::string line(program);
  if (emulator != nullptr) {
    line += ' ';
    line += emulator->titleOption;
  }
  line += ' ';
  line += exec::ShellQuote(name);
  if (emulator != nullptr) {
    line += ' ';
    line += emulator->sshOption;
  }
  line += ' ';
  line += sshCommand;
  return line;
}

Status executeWithLinuxTerminal(std::string_view sshCommand, std::string_view name) {
  // A NUL would cut the shell line short, so that something else than asked for runs and
  // "succeeds"; control characters have no place in a title or command either.
  if (auto checked = clients::safetext::CheckText("window title", name); !checked) return checked;
  if (auto checked = clients::safetext::CheckText("ssh command", sshCommand); !checked) return checked;
  const clients::Emulator* emulator = clients::FindInstalledEmulator();
  // ReasonOf maps this to kTerminalNotInstalled, so the user is told.
  if (emulator == nullptr) return Fail("no terminal found", launch::clients::kTerminalNotInstalled);
  // The line is parsed by sh, which is why the title and target are shell-quoted.
  auto started = exec::Start(exec::Command{.argv = {"sh", "-c", TerminalLine(emulator->program, sshCommand, name)}});
  if (!started) return std::unexpected(started.error());
  return {};
}

Status OpenSSHTerminal(const service::Service& service, std::string_view username, logs::Logger& logger) {
  std::string command = SSHCommand(service.Name, service.Port(), username);
  if (auto opened = executeWithLinuxTerminal(command, service.Name); !opened) {
    logger.Error("failed to execute with linux terminal", {logs::Err(opened.error())});
    return opened;
  }
  // Saved only after the start succeeded, always with the terminal client.
  settings::SavePreference(settings::Preference{
      .Name = service.Name, .SocketType = "ssh", .Username = std::string(username), .SshClient = "terminal"});
  return {};
}

}  // namespace quorvel::launch::terminal
