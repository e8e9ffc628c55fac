// The command processor: one table that maps DOS key codes to command numbers. Screens react to
// commands, not to keys. Commands 1 to 199 are the toolkit's own; callers add theirs from 200 on
// (a command a screen does not handle itself ends its processing with that command).
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace ui {

inline constexpr int kSelectCommand = 3;  // Enter in a pick list
inline constexpr int kLeaveCommand = 4;   // Esc; also a pending signal
inline constexpr int kNextFieldCommand = 5;
inline constexpr int kPreviousFieldCommand = 6;
inline constexpr int kPageDownCommand = 7;
inline constexpr int kPageUpCommand = 8;
inline constexpr int kFirstFieldCommand = 9;
inline constexpr int kLastFieldCommand = 10;
inline constexpr int kDeleteLastCommand = 11;  // Backspace
inline constexpr int kClearFieldCommand = 12;  // Delete
inline constexpr int kHelpCommand = 13;        // F1
inline constexpr int kFirstUserCommand = 200;

class CommandProcessor {
 public:
  // Maps `key` to `command`; a key mapped again takes the newer command.
  void AddCommand(int command, uint16_t key);
  std::optional<int> CommandFor(uint16_t key) const;

 private:
  struct Binding {
    uint16_t Key;
    int Command;
  };
  std::vector<Binding> bindings_;
};

// The toolkit's standard tables. Entry screens: Tab, Enter and Down to the next field, Shift-Tab
// and Up to the previous one, PgDn and PgUp a page, Home and End to the first and last field,
// Backspace, Delete, F1, Esc to leave. Pick lists: Down/Up, PgDn/PgUp, Home/End, Enter to select,
// Esc to leave.
CommandProcessor StandardEntryCommands();
CommandProcessor StandardPickCommands();

}  // namespace ui
