/*
 * Exercises an in-memory text screen of 25 rows by 80 columns, both counted from 1. Each test
 * builds its own Screen, changes it through the drawing calls and reads cells, rows or the cursor
 * back. Together they pin down that output stops at an edge instead of running on, and that
 * recolouring leaves the characters alone.
 */
#include "ui/screen.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(Screen, StartsBlankInLightGrey) {
  ui::Screen screen;
  EXPECT_EQ(screen.RowText(1), std::string(80, ' '));
  EXPECT_EQ(screen.At(25, 80).Attr, 0x07);
  EXPECT_FALSE(screen.Cursor().Visible);
}

struct WriteCase {
  const char* name;
  int row, column;
  std::string_view text;
  std::string rowText;  // row `row`, or row 1 when the write falls outside
};
// ABCDE at column -1 spans columns -1 to 3, so A and B are cut and CDE lands in columns 1 to 3. At
// column 78 only ABC fits, in columns 78 to 80.
const WriteCase kWriteCases[] = {
    {"at the left edge", 3, 1, "ABC", "ABC" + std::string(77, ' ')},
    {"clipped at the right edge", 3, 78, "ABCDE", std::string(77, ' ') + "ABC"},
    {"clipped at the left edge", 3, -1, "ABCDE", "CDE" + std::string(77, ' ')},
    {"entirely to the right", 3, 81, "ABC", std::string(80, ' ')},
    {"row 0 writes nothing", 0, 1, "ABC", std::string(80, ' ')},
    {"row 26 writes nothing", 26, 1, "ABC", std::string(80, ' ')},
};

TEST(Screen, WritesAreClippedNeverWrapped) {
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.name);
    ui::Screen screen;
    screen.Write(c.row, c.column, c.text, 0x1E);
    const int row = Screen::Inside(c.row, 1) ? c.row : 1;
    EXPECT_EQ(screen.RowText(row), c.rowText);
    // Nothing spills into the next row.
    if (row < Screen::kRows) {
      EXPECT_EQ(screen.RowText(row + 1), std::string(80, ' '));
    }
  }
}

TEST(Screen, KeepsCharacterAndAttributePerCell) {
  ui::Screen screen;
  // 0xDB is negative where char is signed, so this also checks that the cell keeps it as an
  // unsigned byte.
  screen.Write(25, 79, "\x01\xDB", 0x4F);
  EXPECT_EQ(screen.At(25, 79), (ui::Cell{0x01, 0x4F}));
  EXPECT_EQ(screen.At(25, 80), (ui::Cell{0xDB, 0x4F}));
  EXPECT_EQ(screen.At(25, 78), (ui::Cell{' ', 0x07}));
}

TEST(Screen, FillsAndRecolours) {
  ui::Screen screen;
  screen.Write(2, 1, "SHADOW", 0x1E);
  // The third argument is a count: 3 cells from column 2 end at column 4.
  screen.Recolour(2, 2, 3, 0x08);
  EXPECT_EQ(screen.RowText(2).substr(0, 6), "SHADOW");
  EXPECT_EQ(screen.At(2, 1).Attr, 0x1E);
  EXPECT_EQ(screen.At(2, 2).Attr, 0x08);
  EXPECT_EQ(screen.At(2, 4).Attr, 0x08);
  EXPECT_EQ(screen.At(2, 5).Attr, 0x1E);
  // Only two of the five cells fit; the other three are dropped, so row 5 stays blank.
  screen.Fill(4, 79, 5, 0xC4, 0x13);
  EXPECT_EQ(screen.At(4, 79), (ui::Cell{0xC4, 0x13}));
  EXPECT_EQ(screen.At(4, 80), (ui::Cell{0xC4, 0x13}));
  EXPECT_EQ(screen.At(5, 1), (ui::Cell{' ', 0x07}));
}

TEST(Screen, ClearHidesTheCursor) {
  ui::Screen screen;
  screen.SetCursor(3, 51);
  EXPECT_EQ(screen.Cursor(), (ui::CursorPlace{true, 3, 51}));
  screen.Clear(0x17);
  EXPECT_FALSE(screen.Cursor().Visible);
  EXPECT_EQ(screen.At(12, 40), (ui::Cell{' ', 0x17}));
}

}  // namespace
}  // namespace ui
