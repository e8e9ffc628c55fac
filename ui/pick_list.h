// A pick list: a framed window that shows items one per row, each as an item-text function gives
// it, with one item highlighted. The list scrolls when there are more items than rows.
//
// Keys: Up/Down (and the mouse wheel, which the terminal turns into them), PgUp/PgDn by a window
// of rows, Home/End, digits jump to the item of that number; Enter selects the highlighted item
// (command 3), Esc leaves (command 4), and a pending signal leaves like Esc.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "ui/commands.h"
#include "ui/screen.h"
#include "ui/terminal.h"
#include "ui/window.h"

namespace ui {

// The text of item `item` (1-based).
using ItemTextFunction = std::function<std::string(int item)>;

class PickList {
 public:
  PickList(Screen& screen, Terminal& terminal, const WindowSpec& spec, int itemWidth, int itemCount,
           ItemTextFunction itemText);

  // Draws the window. False when it does not fit the screen, the items are wider than its inner
  // area, or there are no items.
  bool Display();
  // The item highlighted when processing starts (clamped to the items; 1 for anything below).
  void SetChoice(int item);
  // Processes keys until Enter, Esc or another command the list does not handle ends it.
  void Process();
  void Erase();

  CommandProcessor& Commands() { return commands_; }
  int LastCommand() const { return lastCommand_; }
  // The highlighted item, 1-based.
  int Choice() const { return choice_; }
  // The item on the first row of the window.
  int TopItem() const { return top_; }

 private:
  void MoveTo(int item);
  void Draw();
  bool HandleCommand(int command);  // true when the command ends the processing
  void HandleDigit(uint8_t character);

  Screen& screen_;
  Terminal& terminal_;
  WindowSpec spec_;
  Window window_;
  CommandProcessor commands_ = StandardPickCommands();
  int itemWidth_;
  int itemCount_;
  ItemTextFunction itemText_;
  int choice_ = 1;
  int top_ = 1;
  int lastCommand_ = 0;
  std::string typed_;  // digits typed to jump to an item
};

}  // namespace ui
