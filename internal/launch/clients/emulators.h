#pragma once

// The terminal emulators a resource's window opens in: one table for the SSH session and for the
// client shells, which probe the same programs in the same order but hand them the command in
// different ways.

#include <array>
#include <string_view>

namespace quorvel::launch::clients {

struct Emulator {
  std::string_view program;
  std::string_view titleOption;
  // Before the words of an ssh command.
  std::string_view sshOption;
  // Before `bash -c <script>` of a client shell.
  std::string_view shellOption;
  // Whether the emulator takes that bash invocation as one word and splits it itself.
  bool shellAsOneWord;
};

// Probed in this order; the first installed one is used.
inline constexpr std::array<Emulator, 7> kEmulators{{
    {"gnome-terminal", "--title", "--", "--", false},
    {"konsole", "--title", "-e", "-e", false},
    {"xterm", "-T", "--", "-e", false},
    {"terminator", "-T", "--", "-e", false},
    {"xfce4-terminal", "--title", "--", "-e", true},
    {"lxterminal", "--title", "--", "-e", false},
    {"mate-terminal", "--title", "--", "-e", true},
}};

// The table's row for `program`, or nullptr.
const Emulator* FindEmulator(std::string_view program);

// The first emulator of the table that `which` finds, probing no further; nullptr when none is.
const Emulator* FindInstalledEmulator();

}  // namespace quorvel::launch::clients
