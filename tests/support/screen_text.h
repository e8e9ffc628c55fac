// Helpers for tests that read the screen model: a colour set whose attributes name their role,
// and finding a text on the screen.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "ui/screen.h"
#include "ui/window.h"

namespace test_support {

// Colour attribute = role + 1, monochrome attribute = 70h + role: a cell's attribute tells which
// role drew it.
ui::ColourSet RoleColours();

struct ScreenPlace {
  int Row = 0;
  int Column = 0;
  bool operator==(const ScreenPlace&) const = default;
};
// The first place (row by row) where `text` stands on the screen.
std::optional<ScreenPlace> FindText(const ui::Screen& screen, std::string_view text);
// Row `row` from `column`, `count` characters.
std::string TextAt(const ui::Screen& screen, int row, int column, int count);

}  // namespace test_support
