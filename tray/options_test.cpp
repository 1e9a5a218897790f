/*
 * Checks ParseProgramOptions against a table of argument lists, each with the action and error
 * text it must give; only the empty list runs the tray.
 */
#include "tray/options.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(ProgramOptions, OnlyNoArgumentsRunsTheTray) {
  struct Case {
    std::vector<std::string> args;
    ProgramAction action;
    std::string error;
  };
  // The last two rows show the order of checks: two known options are refused as too many, but one
  // unknown word among them is named instead.
  const std::vector<Case> cases = {
      {{}, ProgramAction::kRun, ""},
      {{"--help"}, ProgramAction::kHelp, ""},
      {{"-h"}, ProgramAction::kHelp, ""},
      {{"--version"}, ProgramAction::kVersion, ""},
      {{"--verbose"}, ProgramAction::kUsageError, "unknown option --verbose"},
      {{"--help=yes"}, ProgramAction::kUsageError, "unknown option --help=yes"},
      {{"start"}, ProgramAction::kUsageError, "unexpected argument start"},
      {{""}, ProgramAction::kUsageError, "unexpected argument "},
      {{"--version", "--help"}, ProgramAction::kUsageError, "give one option at a time"},
      {{"--help", "--bogus"}, ProgramAction::kUsageError, "unknown option --bogus"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Brackets each argument so a failing case is shown, and an empty argument stays visible as
    // [].
    for (const auto& a : c.args) shown += "[" + a + "]";
    const ProgramOptions parsed = ParseProgramOptions(c.args);
    EXPECT_EQ(parsed.action, c.action) << shown;
    EXPECT_EQ(parsed.error, c.error) << shown;
  }
}

}  // namespace
}  // namespace quorvel
