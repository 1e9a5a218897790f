/*
 * Copies text by running the session's command-line clipboard tools. The session decides which
 * tools to try. Each tool found on the search path is started with the text on its input, and the
 * first one that exits successfully, or is still running after the bound, wins. A failing tool
 * makes way for the next, and the last failure is returned when none succeeds.
 */
#include "lib/clipboard/clipboard.h"

#include <cstdlib>
#include <future>
#include <vector>

#include "lib/exec/process.h"

namespace quorvel::clipboard {
namespace {

struct Tool {
  std::string_view program;
  std::vector<std::string> args;
};

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  // A variable set to an empty value counts as unset.
  return value != nullptr && *value != '\0';
}

// Wayland's own tool first; under Wayland the X tools still reach the clipboard through XWayland.
std::vector<Tool> ToolsForThisSession() {
  std::vector<Tool> tools;
  if (Set("WAYLAND_DISPLAY")) tools.push_back({"wl-copy", {}});
  if (Set("DISPLAY")) {
    tools.push_back({"xclip", {"-selection", "clipboard"}});
    tools.push_back({"xsel", {"--clipboard", "--input"}});
  }
  return tools;
}

Status Run(const std::string& path, const Tool& tool, std::string_view text, std::chrono::milliseconds bound) {
  exec::Command command{.argv = {path}, .input = std::string(text)};
  command.argv.insert(command.argv.end(), tool.args.begin(), tool.args.end());
  auto started = exec::Start(command);
  if (!started) return std::unexpected(started.error());
  // Still running: it serves the selection itself. Its reaper waits for it.
  if (started->exited.wait_for(bound) == std::future_status::timeout) return {};
  const exec::ExitStatus status = started->exited.get();
  if (!status.Success()) return Fail(std::string(tool.program) + ": " + status.Describe());
  return {};
}

}  // namespace

Session CurrentSession() {
  if (Set("WAYLAND_DISPLAY")) return Session::kWayland;
  if (Set("DISPLAY")) return Session::kX11;
  return Session::kNone;
}

std::string_view ToolPackage(Session session) {
  switch (session) {
    case Session::kWayland: return "wl-clipboard";
    case Session::kX11: return "xclip";
    case Session::kNone: return "";
  }
  return "";
}

Result<std::string> Copy(std::string_view text, Options options) {
  const Session session = CurrentSession();
  // With no session, no tool is even looked up.
  if (session == Session::kNone) return Fail("no desktop session to copy to", kNoTool);
  std::optional<Error> failed;
  for (const Tool& tool : ToolsForThisSession()) {
    const exec::AppInfo app = exec::AppExists(tool.program);
    // A tool missing from the search path is skipped without recording a failure, so missing tools
    // alone end in kNoTool.
    if (app.Path.empty()) continue;
    auto ran = Run(app.Path, tool, text, options.bound);
    if (ran) return std::string(tool.program);
    failed = ran.error();
  }
  // Example: on X11 with xclip failing and xsel absent, xclip's error is returned, not kNoTool.
  if (failed) return std::unexpected(*failed);
  return Fail("no clipboard tool: install " + std::string(ToolPackage(session)), kNoTool);
}

}  // namespace quorvel::clipboard
