// A data-entry screen: a framed window with numeric word fields, each with a prompt, a picture
// of digit positions ("99999"), an accepted range and the 16-bit value it edits in place.
//
// Rows of prompts and fields are window rows; rows below the window's last row are reached by
// scrolling, so a screen can hold more fields than the window has rows. The current field is
// always on the window, and a scroll bar on the right frame line shows where it stands.
//
// Editing: the first digit typed in a field just entered replaces its value, later digits are
// appended up to the picture's width, Backspace deletes the last digit, Delete empties the field.
// A value being typed is checked when the field is left and when a command key ends the screen;
// a text that is no number is refused with "Invalid number", one outside the range with "Value
// not in valid range": the message stands on the bottom frame line until the next key, the old
// value stays and the field stays current. Esc leaves without taking a value being typed.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/commands.h"
#include "ui/screen.h"
#include "ui/terminal.h"
#include "ui/window.h"

namespace ui {

inline constexpr std::string_view kInvalidNumberMessage = "Invalid number";
inline constexpr std::string_view kOutOfRangeMessage = "Value not in valid range";

class EntryScreen {
 public:
  EntryScreen(Screen& screen, Terminal& terminal, const WindowSpec& spec);

  // Adds a numeric word field. Its prompt stands at (promptRow, promptColumn), its field at
  // (fieldRow, fieldColumn), window-relative; the field is as wide as the picture's digit
  // positions. False (no field) when the picture has no digit position, a row is below 1, or
  // prompt or field would not fit the window's width.
  bool AddWordField(std::string_view prompt, int promptRow, int promptColumn,
                    std::string_view picture, int fieldRow, int fieldColumn, int helpIndex,
                    int32_t minimum, int32_t maximum, uint16_t& value);

  CommandProcessor& Commands() { return commands_; }

  // Draws the window (once) with every field. False when the window does not fit.
  bool Display();
  // Processes keys until a command the screen does not handle itself, or Esc (command 4), ends
  // it; a pending signal ends it like Esc (NextKey). Values changed from outside meanwhile are
  // shown anew.
  void Process();
  void Erase();

  int LastCommand() const { return lastCommand_; }
  // Position of the current field, 0 = the first field added.
  int CurrentField() const { return current_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  // The window row shown on the window's first row (1 = not scrolled).
  int TopRow() const { return top_; }

 private:
  struct Field {
    std::string Prompt;
    int PromptRow = 0, PromptColumn = 0;
    int FieldRow = 0, FieldColumn = 0, Width = 0;
    int HelpIndex = 0;
    int32_t Minimum = 0, Maximum = 0;
    uint16_t* Value = nullptr;
  };

  int LastRow() const;
  void EnterField(int position);
  bool TakeTypedValue();  // false (with the message shown) when the text is refused
  void ShowMessage(std::string_view message);
  void KeepCurrentVisible();
  void Draw();
  void DrawField(int position);
  void HandleCharacter(uint8_t character);
  // Returns true when the command ends the processing.
  bool HandleCommand(int command);

  Screen& screen_;
  Terminal& terminal_;
  WindowSpec spec_;
  std::optional<Window> window_;
  CommandProcessor commands_ = StandardEntryCommands();
  std::vector<Field> fields_;
  int current_ = 0;
  int top_ = 1;
  int lastCommand_ = 0;
  std::string text_;     // the current field as shown and typed
  bool typed_ = false;   // the text was changed since the field was entered
  bool replace_ = true;  // the next digit replaces the text
  bool messageShown_ = false;
};

}  // namespace ui
