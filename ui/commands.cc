/*
 * Keeps key bindings in a list searched from front to back and builds the two standard tables as
 * fresh copies, so keys a caller adds or remaps change its own table only.
 */
#include "ui/commands.h"

#include "ui/terminal.h"

namespace ui {

void CommandProcessor::AddCommand(int command, uint16_t key) {
  for (Binding& binding : bindings_) {
    if (binding.Key == key) {
      // Overwriting in place keeps one binding per key, so the first match in CommandFor is the
      // only one.
      binding.Command = command;
      return;
    }
  }
  bindings_.push_back(Binding{key, command});
}

std::optional<int> CommandProcessor::CommandFor(uint16_t key) const {
  for (const Binding& binding : bindings_) {
    if (binding.Key == key) return binding.Command;
  }
  // No binding is a normal answer: EntryScreen::Process then handles the key as a typed character.
  return std::nullopt;
}

CommandProcessor StandardEntryCommands() {
  CommandProcessor commands;
  commands.AddCommand(kNextFieldCommand, kKeyTab);
  commands.AddCommand(kNextFieldCommand, kKeyEnter);
  commands.AddCommand(kNextFieldCommand, kKeyDown);
  commands.AddCommand(kPreviousFieldCommand, kKeyShiftTab);
  commands.AddCommand(kPreviousFieldCommand, kKeyUp);
  commands.AddCommand(kPageDownCommand, kKeyPageDown);
  commands.AddCommand(kPageUpCommand, kKeyPageUp);
  commands.AddCommand(kFirstFieldCommand, kKeyHome);
  commands.AddCommand(kLastFieldCommand, kKeyEnd);
  commands.AddCommand(kDeleteLastCommand, kKeyBackspace);
  commands.AddCommand(kClearFieldCommand, kKeyDelete);
  commands.AddCommand(kHelpCommand, kKeyF1);
  commands.AddCommand(kLeaveCommand, kKeyEsc);
  return commands;
}

CommandProcessor StandardPickCommands() {
  CommandProcessor commands;
  commands.AddCommand(kNextFieldCommand, kKeyDown);
  commands.AddCommand(kPreviousFieldCommand, kKeyUp);
  commands.AddCommand(kPageDownCommand, kKeyPageDown);
  commands.AddCommand(kPageUpCommand, kKeyPageUp);
  commands.AddCommand(kFirstFieldCommand, kKeyHome);
  commands.AddCommand(kLastFieldCommand, kKeyEnd);
  // Unlike in the entry table, Enter does not move on here, and Tab, Backspace and Delete have no
  // binding.
  commands.AddCommand(kSelectCommand, kKeyEnter);
  commands.AddCommand(kLeaveCommand, kKeyEsc);
  return commands;
}

}  // namespace ui
