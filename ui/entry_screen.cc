/*
 * Edits numbers through a key loop: Process draws, waits in NextKey, looks the key up in
 * commands_, and hands it to HandleCommand or, with no binding, to HandleCharacter. Typing changes
 * text_, typed_ and replace_, while TakeTypedValue is the one place that writes to a caller's
 * variable. EnterField resets the editing state from the stored value, so it serves moving,
 * refusing and leaving alike. The window exists only from a successful Display to Erase; fields
 * can be added without it.
 */
#include "ui/entry_screen.h"

#include <algorithm>

#include "platform/text.h"

namespace ui {

EntryScreen::EntryScreen(Screen& screen, Terminal& terminal, const WindowSpec& spec)
    : screen_(screen), terminal_(terminal), spec_(spec) {}

bool EntryScreen::AddWordField(std::string_view prompt, int promptRow, int promptColumn,
                               std::string_view picture, int fieldRow, int fieldColumn,
                               int helpIndex, int32_t minimum, int32_t maximum, uint16_t& value) {
  // Only the '9's count, so "99999" gives a width of 5 and other picture characters add nothing.
  const int width = static_cast<int>(std::count(picture.begin(), picture.end(), '9'));
  const int columns = spec_.Right - spec_.Left + 1;
  if (width == 0 || promptRow < 1 || fieldRow < 1 || promptColumn < 1 || fieldColumn < 1) {
    return false;
  }
  if (fieldColumn + width - 1 > columns || promptColumn > columns) return false;
  Field field;
  field.Prompt = std::string(prompt);
  field.PromptRow = promptRow;
  field.PromptColumn = promptColumn;
  field.FieldRow = fieldRow;
  field.FieldColumn = fieldColumn;
  field.Width = width;
  field.HelpIndex = helpIndex;
  field.Minimum = minimum;
  field.Maximum = maximum;
  // The address is kept, not a copy, so the caller's variable must stay in place as long as this
  // screen is used.
  field.Value = &value;
  fields_.push_back(std::move(field));
  return true;
}

int EntryScreen::LastRow() const {
  int last = 1;
  for (const Field& field : fields_) last = std::max({last, field.PromptRow, field.FieldRow});
  return last;
}

bool EntryScreen::Display() {
  if (window_ && window_->Displayed()) return true;
  WindowSpec spec = spec_;
  // Works on a copy of the spec: with Top 5 and Bottom 14 there are 10 rows, and a field on row 11
  // brings the scroll bar.
  if (LastRow() > spec.Bottom - spec.Top + 1) spec.ScrollBar = ScrollBarSide::kRight;
  window_.emplace(screen_, spec);
  if (!window_->Display()) {
    window_.reset();
    return false;
  }
  // Comes after the window is made, since KeepCurrentVisible needs its row count to scroll.
  EnterField(std::min(current_, std::max(FieldCount() - 1, 0)));
  Draw();
  return true;
}

void EntryScreen::Erase() {
  if (window_) window_->Erase();
  window_.reset();
}

void EntryScreen::EnterField(int position) {
  current_ = position;
  typed_ = false;
  replace_ = true;
  text_ = fields_.empty() ? std::string()
                          : platform::NumberText(*fields_[static_cast<size_t>(current_)].Value);
  KeepCurrentVisible();
}

void EntryScreen::KeepCurrentVisible() {
  if (fields_.empty() || !window_) return;
  const int rows = window_->Rows();
  const int row = fields_[static_cast<size_t>(current_)].FieldRow;
  // Moving up keeps one row above the field in sight (the first field shows the empty row 1).
  if (row < top_) top_ = std::max(1, row - 1);
  // With 10 rows shown from row 1, a field on row 15 moves top_ to 6, which puts it on the last
  // row.
  if (row > top_ + rows - 1) top_ = row - rows + 1;
  // The inner max keeps the upper bound at 1 or more when all rows fit, as std::clamp needs.
  top_ = std::clamp(top_, 1, std::max(1, LastRow() - rows + 1));
}

void EntryScreen::Draw() {
  if (!window_) return;
  window_->ClearInner();
  const int rows = window_->Rows();
  const uint8_t prompt = window_->Attr(kPromptRole);
  for (const Field& field : fields_) {
    const int row = field.PromptRow - top_ + 1;
    if (row >= 1 && row <= rows) window_->WriteText(row, field.PromptColumn, field.Prompt, prompt);
  }
  for (int position = 0; position < FieldCount(); ++position) DrawField(position);
  if (FieldCount() > 0) window_->DrawScrollBar(current_ + 1, FieldCount());
}

void EntryScreen::DrawField(int position) {
  const Field& field = fields_[static_cast<size_t>(position)];
  const int row = field.FieldRow - top_ + 1;
  if (row < 1 || row > window_->Rows()) return;
  const bool current = position == current_;
  const std::string shown = current ? text_ : platform::NumberText(*field.Value);
  const uint8_t attr = window_->Attr(current ? kSelectedFieldRole : kFieldRole);
  window_->WriteText(row, field.FieldColumn,
                     platform::PadRight(shown, static_cast<size_t>(field.Width)), attr);
  if (current) {
    // The cursor stands after the last digit, but a full field keeps it on that digit: width 5
    // with 5 digits gives offset 4.
    const int offset = std::min(static_cast<int>(text_.size()), field.Width - 1);
    window_->SetCursor(row, field.FieldColumn + offset);
  }
}

void EntryScreen::ShowMessage(std::string_view message) {
  std::string text = " ";
  text += message;
  text += " ";
  window_->DrawBottomLine(text, window_->Attr(kMessageRole));
  messageShown_ = true;
}

bool EntryScreen::TakeTypedValue() {
  // An untouched field passes without a range check, so a stored value outside the range does not
  // hold the user in the field.
  if (fields_.empty() || !typed_) return true;
  Field& field = fields_[static_cast<size_t>(current_)];
  const std::optional<int32_t> value = platform::ParseNumber(text_);
  std::string_view refusal;
  if (!value) {
    refusal = kInvalidNumberMessage;
  } else if (*value < field.Minimum || *value > field.Maximum) {
    refusal = kOutOfRangeMessage;
  }
  if (!refusal.empty()) {
    // Reloading also clears typed_, so a second attempt to leave the field succeeds with the old
    // value.
    EnterField(current_);  // the old value stays
    ShowMessage(refusal);
    return false;
  }
  *field.Value = static_cast<uint16_t>(*value);
  typed_ = false;
  replace_ = true;
  return true;
}

void EntryScreen::HandleCharacter(uint8_t character) {
  if (fields_.empty()) return;
  if (character < '0' || character > '9') {
    if (character >= 0x20) ShowMessage(kInvalidNumberMessage);
    return;
  }
  // Over a stored 120, typing 4 and then 5 gives 4, then 45.
  if (replace_) {
    text_.clear();
    replace_ = false;
  }
  if (static_cast<int>(text_.size()) < fields_[static_cast<size_t>(current_)].Width) {
    text_.push_back(static_cast<char>(character));
    typed_ = true;
  }
}

bool EntryScreen::HandleCommand(int command) {
  const int last = FieldCount() - 1;
  // A page counts fields, not rows: a window of 10 rows moves by 9 fields.
  const int page = window_ ? std::max(1, window_->Rows() - 1) : 1;
  int target = current_;
  switch (command) {
    case kNextFieldCommand:
      target = current_ + 1;
      break;
    case kPreviousFieldCommand:
      target = current_ - 1;
      break;
    case kPageDownCommand:
      target = current_ + page;
      break;
    case kPageUpCommand:
      target = current_ - page;
      break;
    case kFirstFieldCommand:
      target = 0;
      break;
    case kLastFieldCommand:
      target = last;
      break;
    case kDeleteLastCommand:
      // Keeps the rest of the text for the next digit: 120, Backspace, 5 gives 125.
      replace_ = false;
      if (!text_.empty()) text_.pop_back();
      typed_ = true;
      return false;
    case kClearFieldCommand:
      replace_ = false;
      text_.clear();
      typed_ = true;
      return false;
    case kHelpCommand:
      return false;
    case kLeaveCommand:
      lastCommand_ = command;
      EnterField(current_);  // a value being typed is not taken
      return true;
    default:
      // Commands the screen does not know end it, with the value being typed taken first.
      if (!TakeTypedValue()) return false;
      lastCommand_ = command;
      return true;
  }
  if (fields_.empty()) return false;
  target = std::clamp(target, 0, last);
  // A typed value is taken even when clamping leaves the target where it is, as with Enter on the
  // last field.
  if (target != current_ || typed_) {
    if (!TakeTypedValue()) return false;
    EnterField(target);
  }
  return false;
}

void EntryScreen::Process() {
  lastCommand_ = 0;
  if (!Display()) {
    lastCommand_ = kLeaveCommand;
    return;
  }
  // Values may have been changed from outside since the last call.
  if (!fields_.empty()) EnterField(current_);
  Draw();
  for (;;) {
    const std::optional<uint16_t> key = NextKey(terminal_, screen_);
    if (!key) {
      lastCommand_ = kLeaveCommand;
      break;
    }
    if (messageShown_) {
      // Cleared before the key is handled, so that a refusal caused by this key stays visible.
      window_->DrawBottomLine({}, 0);
      messageShown_ = false;
    }
    const std::optional<int> command = commands_.CommandFor(*key);
    const bool ended = command ? HandleCommand(*command) : (HandleCharacter(KeyChar(*key)), false);
    Draw();
    if (ended) break;
  }
  // NextKey presents the screen before it waits, so the last Draw needs a Present of its own.
  terminal_.Present(screen_);
}

}  // namespace ui
