/*
 * Runs a scrolling choice list inside a window. Display refuses a list that cannot be shown and
 * draws the rest; Process then reads a key, acts on it and redraws until a command ends the loop.
 * Moves go through MoveTo, which keeps the highlighted item within the rows on view. The window
 * stays on the screen after Process until it is erased.
 */
#include "ui/pick_list.h"

#include <algorithm>

#include "platform/text.h"

namespace ui {

PickList::PickList(Screen& screen, Terminal& terminal, const WindowSpec& spec, int itemWidth,
                   int itemCount, ItemTextFunction itemText)
    : screen_(screen),
      terminal_(terminal),
      spec_(spec),
      window_(screen, spec),
      itemWidth_(itemWidth),
      itemCount_(itemCount),
      itemText_(std::move(itemText)) {}

bool PickList::Display() {
  if (itemCount_ < 1 || itemWidth_ < 1 || !itemText_) return false;
  // Each item stands with one blank column on either side of it.
  if (itemWidth_ + 2 > window_.ColumnCount()) return false;
  if (!window_.Display()) return false;
  MoveTo(choice_);
  Draw();
  return true;
}

void PickList::Erase() { window_.Erase(); }

void PickList::SetChoice(int item) {
  // The upper bound is at least 1 because std::clamp needs ordered bounds even when there are no
  // items.
  choice_ = std::clamp(item, 1, std::max(itemCount_, 1));
  if (window_.Displayed()) MoveTo(choice_);
}

void PickList::MoveTo(int item) {
  choice_ = std::clamp(item, 1, itemCount_);
  const int rows = window_.Rows();
  if (choice_ < top_) top_ = choice_;
  // Scrolls just far enough to put the item on the last row: with 10 rows, moving down to item 18
  // makes 9 the first item shown.
  if (choice_ > top_ + rows - 1) top_ = choice_ - rows + 1;
  top_ = std::clamp(top_, 1, std::max(1, itemCount_ - rows + 1));
}

void PickList::Draw() {
  const uint8_t normal = window_.Attr(kPickItemRole);
  const uint8_t selected = window_.Attr(kPickSelectedRole);
  for (int row = 1; row <= window_.Rows(); ++row) {
    // Cleared before the check below, so rows past the last item lose their old text.
    window_.ClearRow(row);
    const int item = top_ + row - 1;
    if (item > itemCount_) continue;
    std::string text = itemText_(item);
    if (static_cast<int>(text.size()) > itemWidth_) text.resize(static_cast<size_t>(itemWidth_));
    window_.WriteText(row, 1, " " + platform::PadRight(text, static_cast<size_t>(itemWidth_)) + " ",
                      item == choice_ ? selected : normal);
  }
  window_.DrawScrollBar(choice_, itemCount_);
  screen_.HideCursor();
}

void PickList::HandleDigit(uint8_t character) {
  typed_.push_back(static_cast<char>(character));
  std::optional<int32_t> item = platform::ParseNumber(typed_);
  // Digits build up while they still name an item: with 15 items, 1 then 2 goes to item 12, but 1
  // then 7 goes to item 7.
  if (!item || *item < 1 || *item > itemCount_) {
    // Start a new number with this digit.
    typed_.assign(1, static_cast<char>(character));
    item = platform::ParseNumber(typed_);
  }
  if (*item >= 1 && *item <= itemCount_) MoveTo(*item);
}

bool PickList::HandleCommand(int command) {
  const int page = window_.Rows();
  switch (command) {
    case kNextFieldCommand:
      MoveTo(choice_ + 1);
      return false;
    case kPreviousFieldCommand:
      MoveTo(choice_ - 1);
      return false;
    case kPageDownCommand:
      // Scrolling first keeps the highlight on its row: with 10 rows, 25 items, top 3 and choice
      // 5, the result is top 13 and choice 15. MoveTo alone would stop at top 6, with the
      // highlight on the last row.
      top_ = std::min(top_ + page, std::max(1, itemCount_ - page + 1));
      MoveTo(choice_ + page);
      return false;
    case kPageUpCommand:
      top_ = std::max(1, top_ - page);
      MoveTo(choice_ - page);
      return false;
    case kFirstFieldCommand:
      MoveTo(1);
      return false;
    case kLastFieldCommand:
      MoveTo(itemCount_);
      return false;
    default:
      lastCommand_ = command;
      return true;
  }
}

void PickList::Process() {
  lastCommand_ = 0;
  if (!window_.Displayed() && !Display()) {
    lastCommand_ = kLeaveCommand;
    return;
  }
  Draw();
  for (;;) {
    const std::optional<uint16_t> key = NextKey(terminal_, screen_);
    if (!key) {
      lastCommand_ = kLeaveCommand;
      break;
    }
    const std::optional<int> command = commands_.CommandFor(*key);
    const uint8_t character = KeyChar(*key);
    bool ended = false;
    if (command) {
      typed_.clear();
      ended = HandleCommand(*command);
    } else if (character >= '0' && character <= '9') {
      HandleDigit(character);
    } else {
      typed_.clear();
    }
    Draw();
    if (ended) break;
  }
  terminal_.Present(screen_);
}

}  // namespace ui
