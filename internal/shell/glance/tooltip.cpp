/*
 * Builds the tooltip from a MenuState: the title follows the service and connection, and the text
 * joins the non-empty labelled lines with newlines.
 */
#include "internal/shell/glance/tooltip.h"

#include <vector>

#include "lib/text/display_name.h"

namespace quorvel::shell::glance {

namespace {

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    // Skipping empties keeps blank lines out; connected without an exit node or address yields
    // just the organization and access lines.
    if (line.empty()) continue;
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

// `value` is a name from outside (an organization, an address, an exit node), shown safely.
std::string Labelled(const std::string& label, const std::string& value) {
  // An empty value yields no line; any other value passes through text::DisplayName before being
  // shown.
  return value.empty() ? std::string() : label + ": " + text::DisplayName(value);
}

}  // namespace

Tooltip MakeTooltip(const MenuState& state) {
  // A stopped service shows an empty text, whatever org or access was still held.
  if (!state.serviceRunning) return {.title = "Quorvel: Service is not running", .text = ""};
  if (!state.connected) {
    return {.title = "Quorvel: Not connected",
            .text = JoinLines({Labelled("Organization", state.org), state.accessText})};
  }
  return {.title = "Quorvel: Connected",
          .text = JoinLines({Labelled("Organization", state.org), Labelled("This device", state.deviceAddress),
                             Labelled("Exit node", state.exitNode), state.accessText})};
}

}  // namespace quorvel::shell::glance
