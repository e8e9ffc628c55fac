/*
 * Builds a colour set with a distinct attribute pair per role and turns the 0-based offsets of row
 * texts into 1-based screen columns and back.
 */
#include "tests/support/screen_text.h"

namespace test_support {

ui::ColourSet RoleColours() {
  ui::ColourSet colours;
  for (size_t i = 0; i < colours.size(); ++i) {
    colours[i] = ui::ColourPair{static_cast<uint8_t>(i + 1), static_cast<uint8_t>(0x70 + i)};
  }
  return colours;
}

std::optional<ScreenPlace> FindText(const ui::Screen& screen, std::string_view text) {
  for (int row = 1; row <= ui::Screen::kRows; ++row) {
    // Each row is searched by itself, so a text running over a row's end is not found. A match at
    // offset 0 is column 1.
    const size_t at = screen.RowText(row).find(text);
    if (at != std::string::npos) return ScreenPlace{row, static_cast<int>(at) + 1};
  }
  return std::nullopt;
}

std::string TextAt(const ui::Screen& screen, int row, int column, int count) {
  return screen.RowText(row).substr(static_cast<size_t>(column - 1), static_cast<size_t>(count));
}

}  // namespace test_support
