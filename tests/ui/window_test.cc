/*
 * Draws windows over a screen full of letters and checks the result cell by cell. A WindowSpec
 * gives the inner area in screen coordinates, and the frame lies one cell outside it. Display
 * draws the window or returns false when it does not fit; Erase, or the end of a displayed
 * window's life, puts back the covered cells and the cursor. WriteText counts rows and columns
 * from 1 within the inner area.
 */
#include "ui/window.h"

#include <gtest/gtest.h>

#include "tests/support/screen_text.h"

namespace ui {
namespace {

using test_support::RoleColours;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetMonochrome(false);
    // Something to cover, so that restoring can be seen.
    for (int row = 1; row <= Screen::kRows; ++row) {
      // Each row gets its own letter, from b in row 1 to z in row 25, so a row restored in the
      // wrong place shows up as a difference.
      screen.Write(row, 1, std::string(80, static_cast<char>('a' + row % 26)), 0x42);
    }
    before = screen;
  }
  void TearDown() override { ui::SetMonochrome(false); }

  // Spec(20, 5, 60, 15) puts the frame in columns 19 and 61 and rows 4 and 16. The spec points at
  // the fixture's colour set, so a test that changes colours would change them for its windows
  // too.
  WindowSpec Spec(int left, int top, int right, int bottom) {
    WindowSpec spec;
    spec.Left = left;
    spec.Top = top;
    spec.Right = right;
    spec.Bottom = bottom;
    spec.Colours = &colours;
    return spec;
  }

  // Every role tested has its own attribute, role + 1 in colour and 0x70 + role in monochrome, so
  // a cell's attribute tells which role painted it.
  ColourSet colours = RoleColours();
  Screen screen;
  Screen before;
};

TEST_F(WindowTest, DrawsTheEightFrameCharactersOutsideTheInnerArea) {
  ui::WindowSpec spec = Spec(20, 5, 60, 15);
  // The order is upper left, lower left, upper right, lower right, top, bottom, left, right. All
  // eight differ, so two swapped parts cannot pass unnoticed.
  spec.Frame = ui::FrameChars{0xD6, 0xD3, 0xB7, 0xBD, 0xC4, 0xCD, 0xBA, 0xB3};
  ui::Window window(screen, spec);
  ASSERT_TRUE(window.Display());
  const uint8_t frame = ui::kFrameRole + 1;
  EXPECT_EQ(screen.At(4, 19), (ui::Cell{0xD6, frame}));
  EXPECT_EQ(screen.At(16, 19), (ui::Cell{0xD3, frame}));
  EXPECT_EQ(screen.At(4, 61), (ui::Cell{0xB7, frame}));
  EXPECT_EQ(screen.At(16, 61), (ui::Cell{0xBD, frame}));
  EXPECT_EQ(screen.At(4, 40), (ui::Cell{0xC4, frame}));
  EXPECT_EQ(screen.At(16, 40), (ui::Cell{0xCD, frame}));
  EXPECT_EQ(screen.At(10, 19), (ui::Cell{0xBA, frame}));
  EXPECT_EQ(screen.At(10, 61), (ui::Cell{0xB3, frame}));
  // The inner area is blank in the text role, and nothing outside the frame changed.
  EXPECT_EQ(screen.At(5, 20), (ui::Cell{' ', ui::kTextRole + 1}));
  EXPECT_EQ(screen.At(15, 60), (ui::Cell{' ', ui::kTextRole + 1}));
  EXPECT_EQ(screen.At(10, 18), before.At(10, 18));
  EXPECT_EQ(screen.At(10, 62), before.At(10, 62));
  EXPECT_EQ(screen.At(17, 30), before.At(17, 30));
}

TEST_F(WindowTest, CentresTheHeaderOnTheTopLine) {
  ui::WindowSpec spec = Spec(2, 2, 79, 23);
  spec.Header = " Header ";
  ui::Window window(screen, spec);
  ASSERT_TRUE(window.Display());
  const std::string top = screen.RowText(1);
  const size_t start = top.find(" Header ");
  ASSERT_NE(start, std::string::npos);
  // As many frame characters on the left as on the right, give or take one.
  const int left = static_cast<int>(start) - 1;
  // The top line runs from column 1 to 80, and each side gives up one cell to its corner. The
  // 8-character header leaves 70 of the 78 cells between the corners: exact centring gives start
  // 36, with 35 on the left and 80 - 44 - 1 = 35 on the right.
  const int right = 80 - static_cast<int>(start + 8) - 1;
  EXPECT_LE(std::abs(left - right), 1);
  EXPECT_EQ(screen.At(1, static_cast<int>(start) + 1).Attr, ui::kHeaderRole + 1);
}

TEST_F(WindowTest, ShadowDarkensTwoColumnsRightAndOneRowBelow) {
  ui::WindowSpec spec = Spec(20, 11, 61, 14);
  spec.Shadow = true;
  ui::Window window(screen, spec);
  ASSERT_TRUE(window.Display());
  const uint8_t shadow = ui::kShadowRole + 1;
  // Frame: columns 19-62, rows 10-15. Shadow: columns 63-64 from row 11, row 16 from column 21.
  for (int row = 11; row <= 16; ++row) {
    SCOPED_TRACE(row);
    // A shadow keeps the covered character and changes only its attribute.
    EXPECT_EQ(screen.At(row, 63), (ui::Cell{before.At(row, 63).Char, shadow}));
    EXPECT_EQ(screen.At(row, 64), (ui::Cell{before.At(row, 64).Char, shadow}));
    EXPECT_EQ(screen.At(row, 65), before.At(row, 65));
  }
  EXPECT_EQ(screen.At(10, 63), before.At(10, 63));
  EXPECT_EQ(screen.At(16, 20), before.At(16, 20));
  EXPECT_EQ(screen.At(16, 21), (ui::Cell{before.At(16, 21).Char, shadow}));
  EXPECT_EQ(screen.At(17, 40), before.At(17, 40));
}

TEST_F(WindowTest, ErasePutsBackWhatStackedWindowsCovered) {
  ui::WindowSpec outer = Spec(2, 2, 79, 23);
  ui::WindowSpec inner = Spec(20, 5, 60, 15);
  inner.Shadow = true;
  screen.SetCursor(3, 51);
  // Taken again because the copy from SetUp lacks the cursor just placed.
  before = screen;
  ui::Window first(screen, outer);
  ASSERT_TRUE(first.Display());
  first.WriteText(1, 1, "under the list", 0x1E);
  const Screen withFirst = screen;
  {
    ui::Window second(screen, inner);
    ASSERT_TRUE(second.Display());
    EXPECT_NE(screen, withFirst);
    second.Erase();
    EXPECT_EQ(screen, withFirst);
    // A window can be displayed again after Erase; this time it is left for the destructor to
    // remove.
    ASSERT_TRUE(second.Display());
  }  // a window still displayed is erased when it goes away
  EXPECT_EQ(screen, withFirst);
  // The windows go in reverse order of display: the inner one gave back a picture still holding
  // the outer one, and this gives back the original.
  first.Erase();
  EXPECT_EQ(screen, before);
  EXPECT_EQ(screen.Cursor(), (ui::CursorPlace{true, 3, 51}));
}

TEST_F(WindowTest, HidesTheCursorWhileItCoversTheScreenAndPutsItBack) {
  screen.SetCursor(12, 40);  // a field that the window covers
  ui::Window window(screen, Spec(20, 11, 61, 14));
  ASSERT_TRUE(window.Display());
  EXPECT_FALSE(screen.Cursor().Visible) << "no cursor blinks through the window";
  window.Erase();
  EXPECT_EQ(screen.Cursor(), (ui::CursorPlace{true, 12, 40}));
}

struct FitCase {
  const char* name;
  int left, top, right, bottom;
  bool shadow;
  bool fits;
};
// The frame needs one cell on every side, so the inner area may reach from column 2, row 2 to
// column 79, row 24. A shadow takes two more columns and one more row: right edge 77 ends at 77 +
// 1 + 2 = 80, while 78 would need column 81.
const FitCase kFitCases[] = {
    {"whole screen but the frame", 2, 2, 79, 24, false, true},
    {"frame off the left edge", 1, 2, 10, 5, false, false},
    {"frame off the bottom", 2, 2, 10, 25, false, false},
    {"shadow off the right edge", 2, 2, 78, 5, true, false},
    {"shadow just fits", 2, 2, 77, 23, true, true},
    {"empty inner area", 10, 10, 9, 12, false, false},
};

TEST_F(WindowTest, RefusesWindowsThatLeaveTheScreen) {
  for (const FitCase& c : kFitCases) {
    SCOPED_TRACE(c.name);
    ui::WindowSpec spec = Spec(c.left, c.top, c.right, c.bottom);
    spec.Shadow = c.shadow;
    // The window lives for one pass and is erased at its end, so a refused case that follows a
    // fitting one can still be compared with the untouched screen.
    ui::Window window(screen, spec);
    EXPECT_EQ(window.Display(), c.fits);
    if (!c.fits) {
      EXPECT_EQ(screen, before);
    }
  }
}

TEST_F(WindowTest, WritesAreClippedAtTheInnerArea) {
  ui::Window window(screen, Spec(20, 11, 61, 14));
  ASSERT_TRUE(window.Display());
  window.WriteText(3, 13, std::string(40, '\xDB'), 0x17);  // 30 fit: columns 13 .. 42
  // Row 3, column 13 of the window is screen row 11 + 3 - 1 = 13, column 20 + 13 - 1 = 32.
  EXPECT_EQ(screen.At(13, 32), (ui::Cell{0xDB, 0x17}));
  EXPECT_EQ(screen.At(13, 61), (ui::Cell{0xDB, 0x17}));
  EXPECT_EQ(screen.At(13, 62).Char, 0xB3);  // the frame stays
  // The inner area has four rows, 11 to 14, so row 5 would land on the bottom frame line.
  window.WriteText(5, 1, "below the inner area", 0x17);
  EXPECT_EQ(screen.At(15, 20).Char, 0xCD);
  window.WriteText(2, 43, "beyond the right edge", 0x17);
  EXPECT_EQ(screen.At(12, 62).Char, 0xB3);
  // The text spans columns -2 to 2: A, B and C are cut, and D lands in column 1, which is screen
  // column 20. Column 0 would be the left frame.
  window.WriteText(1, -2, "ABCDE", 0x17);
  EXPECT_EQ(screen.At(11, 20).Char, 'D');
  EXPECT_EQ(screen.At(11, 19).Char, 0xB3);
}

struct SliderCase {
  int position, count;
  int sliderRow;
};
// The track has 11 rows, so the slider moves 10 steps between the first and last position, rounded
// to the nearest row. Position 25 of 50 is 24 * 10 / 49 = 4.9 steps down and position 26 is 5.1,
// both row 10. Counts of 1 and 0 stay at the top, and a position past the count stops at the
// bottom.
const SliderCase kSliderCases[] = {{1, 50, 5}, {50, 50, 15}, {25, 50, 10}, {26, 50, 10},
                                   {1, 1, 5},  {1, 0, 5},    {2, 3, 10},   {99, 50, 15}};

TEST_F(WindowTest, ScrollBarSliderFollowsThePosition) {
  ui::WindowSpec spec = Spec(20, 5, 60, 15);
  spec.ScrollBar = ScrollBarSide::kLeft;
  ui::Window window(screen, spec);
  ASSERT_TRUE(window.Display());
  for (const SliderCase& c : kSliderCases) {
    SCOPED_TRACE(testing::Message() << c.position << " of " << c.count);
    // One window serves all cases, so each call must also turn the previous slider cell back into
    // track.
    window.DrawScrollBar(c.position, c.count);
    for (int row = 5; row <= 15; ++row) {
      const Cell expected =
          row == c.sliderRow ? Cell{0xB2, kSliderRole + 1} : Cell{0xB0, kScrollBarRole + 1};
      EXPECT_EQ(screen.At(row, 19), expected) << "row " << row;
    }
  }
  EXPECT_EQ(screen.At(4, 19).Char, ui::kStandardFrame.UpperLeft);
}

TEST_F(WindowTest, MonochromeTakesTheSecondAttributeOfEachPair) {
  // The colour set stays the same; the flag alone decides which attribute of a pair is used, both
  // for drawing and for what Attr returns.
  ui::SetMonochrome(true);
  ui::Window window(screen, Spec(20, 5, 60, 15));
  ASSERT_TRUE(window.Display());
  EXPECT_EQ(screen.At(4, 19).Attr, 0x70 + ui::kFrameRole);
  EXPECT_EQ(screen.At(5, 20).Attr, 0x70 + ui::kTextRole);
  EXPECT_EQ(window.Attr(ui::kSelectedFieldRole), 0x70 + ui::kSelectedFieldRole);
}

TEST_F(WindowTest, BottomLineCarriesAMessageUntilRedrawn) {
  ui::Window window(screen, Spec(2, 2, 79, 23));
  ASSERT_TRUE(window.Display());
  const Screen plain = screen;
  window.DrawBottomLine(" Invalid number ", 0x4F);
  EXPECT_NE(screen.RowText(24).find(" Invalid number "), std::string::npos);
  // Empty text brings back the plain frame line in its own colours, so the attribute 0 passed here
  // leaves no trace.
  window.DrawBottomLine({}, 0);
  EXPECT_EQ(screen, plain);
}

}  // namespace
}  // namespace ui
