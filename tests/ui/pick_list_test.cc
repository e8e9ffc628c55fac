/*
 * Drives a pick list with scripted keys and checks the choice, the top item, the last command and
 * the drawn cells. Display draws the list without reading keys, while Process works through the
 * queued keys until Enter, Esc or a pending signal ends it. Items are numbered from 1 and their
 * text comes from a function that is given the number.
 */
#include "ui/pick_list.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "platform/runtime.h"
#include "platform/text.h"
#include "tests/support/screen_text.h"
#include "tests/support/scripted_terminal.h"

namespace ui {
namespace {

using test_support::TextAt;

// Inner columns 20-60, rows 5-15 (11 rows), scroll bar on the left frame line; items "Item n".
class PickListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetMonochrome(false);
    spec.Left = 20;
    spec.Top = 5;
    spec.Right = 60;
    spec.Bottom = 15;
    spec.Colours = &colours;
    spec.Header = " File Areas ";
    spec.Shadow = true;
    spec.ScrollBar = ScrollBarSide::kLeft;
  }

  // The width is that of the item text alone. A blank is added on either side, so 35 takes 37 of
  // the window's 41 columns.
  PickList MakeList(int count, int width = 35) {
    return PickList(screen, terminal, spec, width, count,
                    [](int item) { return "Item " + std::to_string(item); });
  }

  ColourSet colours = test_support::RoleColours();
  WindowSpec spec;
  Screen screen;
  ScriptedTerminal terminal;
};

TEST_F(PickListTest, ShowsItemsWithTheChoiceHighlighted) {
  ui::PickList list = MakeList(50);
  list.SetChoice(3);
  ASSERT_TRUE(list.Display());
  EXPECT_NE(screen.RowText(4).find(" File Areas "), std::string::npos);
  for (int row = 5; row <= 15; ++row) {
    SCOPED_TRACE(row);
    const int item = row - 4;
    const std::string text = "Item " + std::to_string(item);
    // The item with its two blanks fills columns 20-56 and is coloured as a whole; column 57
    // already belongs to the window's text.
    EXPECT_EQ(TextAt(screen, row, 20, 37), " " + text + std::string(35 - text.size(), ' ') + " ");
    const uint8_t attr = item == 3 ? ui::kPickSelectedRole + 1 : ui::kPickItemRole + 1;
    EXPECT_EQ(screen.At(row, 20).Attr, attr);
    EXPECT_EQ(screen.At(row, 56).Attr, attr);
    EXPECT_EQ(screen.At(row, 57).Attr, ui::kTextRole + 1);
  }
  EXPECT_EQ(screen.At(5, 19).Char, 0xB2);  // item 3 of 50 is near the top of the track
  EXPECT_EQ(screen.At(6, 19).Char, 0xB0);
}

TEST_F(PickListTest, EnterSelectsTheHighlightedItem) {
  ui::PickList list = MakeList(50);
  list.SetChoice(2);
  terminal.AddKeys({ui::kKeyDown, ui::kKeyDown, ui::kKeyDown, ui::kKeyEnter});
  list.Process();
  EXPECT_EQ(list.LastCommand(), ui::kSelectCommand);
  EXPECT_EQ(list.Choice(), 5);
  EXPECT_EQ(terminal.ExhaustedReads(), 0);
}

TEST_F(PickListTest, EscLeaves) {
  ui::PickList list = MakeList(50);
  terminal.AddKeys({ui::kKeyDown, ui::kKeyEsc});
  list.Process();
  EXPECT_EQ(list.LastCommand(), ui::kLeaveCommand);
}

struct MoveCase {
  const char* name;
  int start;
  // Digits are given as full key codes, 0x0231 for '1' and 0x0332 for '2', which together jump to
  // item 12. A 6 followed by a 9 would make 69, beyond the 50 items, so the 9 starts a new number.
  std::vector<uint16_t> keys;
  int choice;
  int top;
};
// With 50 items on 11 rows the last page starts at 50 - 10 = 40. An opening item below the first
// page is put on the bottom row, so a start at 30 has top item 20; PgUp then takes 11 from both
// and gives 19 and 9.
const MoveCase kMoveCases[] = {
    {"Up at the first item stays", 1, {ui::kKeyUp}, 1, 1},
    {"Down past the last row scrolls one", 11, {ui::kKeyDown}, 12, 2},
    {"End shows the last page", 1, {ui::kKeyEnd}, 50, 40},
    {"Home goes back to the top", 30, {ui::kKeyHome}, 1, 1},
    {"Down at the last item stays", 50, {ui::kKeyDown}, 50, 40},
    {"PgDn moves a window of rows", 1, {ui::kKeyPageDown}, 12, 12},
    {"PgDn stops at the last item", 45, {ui::kKeyPageDown}, 50, 40},
    {"PgUp moves a window of rows back", 30, {ui::kKeyPageUp}, 19, 9},
    {"PgUp stops at the first item", 5, {ui::kKeyPageUp}, 1, 1},
    {"digits jump to an item", 1, {0x0231, 0x0332}, 12, 2},
    {"a digit that makes no item starts a new number", 1, {0x0635, 0x0A39}, 9, 1},
    {"a key between digits starts a new number", 1, {0x0231, ui::kKeyLeft, 0x0332}, 2, 1},
    {"opening on an item below the first page", 40, {}, 40, 30},
};

TEST_F(PickListTest, MovesAndScrolls) {
  for (const MoveCase& c : kMoveCases) {
    SCOPED_TRACE(c.name);
    ui::Screen caseScreen;
    ui::ScriptedTerminal keys;
    ui::PickList list(caseScreen, keys, spec, 35, 50,
                      [](int item) { return "Item " + std::to_string(item); });
    list.SetChoice(c.start);
    for (uint16_t key : c.keys) keys.AddKey(key);
    keys.AddKey(ui::kKeyEnter);
    list.Process();
    EXPECT_EQ(list.Choice(), c.choice);
    EXPECT_EQ(list.TopItem(), c.top);
    // The highlighted item is on the window.
    const int row = 5 + c.choice - c.top;
    // Choice 12 with top item 2 stands on row 5 + 12 - 2 = 15, the window's last. Column 21 is the
    // first of the text, after the leading blank.
    EXPECT_EQ(keys.Last().At(row, 21).Attr, ui::kPickSelectedRole + 1);
    EXPECT_EQ(TextAt(keys.Last(), row, 21, 8),
              platform::PadRight("Item " + std::to_string(c.choice), 8));
  }
}

TEST_F(PickListTest, CutsItemsToTheItemWidth) {
  spec.ScrollBar = ScrollBarSide::kNone;
  ui::PickList list(screen, terminal, spec, 10, 1, [](int) { return std::string(60, 'X'); });
  ASSERT_TRUE(list.Display());
  // Ten characters with their two blanks take 12 columns, and the thirteenth is empty window.
  EXPECT_EQ(TextAt(screen, 5, 20, 13), " XXXXXXXXXX  ");
  EXPECT_EQ(screen.At(5, 19).Char, ui::kStandardFrame.Left);
}

TEST_F(PickListTest, CannotBeCreatedWithoutItemsOrRoom) {
  EXPECT_FALSE(MakeList(0).Display());
  EXPECT_FALSE(MakeList(5, 40).Display());  // 40 + a blank on either side > 41
  spec.Left = 70;
  EXPECT_FALSE(MakeList(5).Display());
  // A list that cannot be created must leave the screen as it was, without a frame or a shadow.
  EXPECT_EQ(screen, ui::Screen());
  ui::PickList list = MakeList(0);
  // No key is queued: a list without items has to return at once, and its caller sees the same
  // command as after Esc.
  list.Process();
  EXPECT_EQ(list.LastCommand(), ui::kLeaveCommand);
}

TEST_F(PickListTest, PendingSignalLeavesLikeEsc) {
  platform::InstallSignalFlags();
  ui::PickList list = MakeList(50);
  terminal.AddKey(ui::kKeyDown);
  terminal.AddAction([] { raise(SIGINT); });
  // Enter would select an item if it were acted on, so the leave command below shows that the
  // signal came first.
  terminal.AddKey(ui::kKeyEnter);
  list.Process();
  EXPECT_EQ(platform::PendingSignal(), SIGINT);
  // The flag is shared by the whole test program and would end a later Process too.
  platform::ClearPendingSignal();
  EXPECT_EQ(list.LastCommand(), ui::kLeaveCommand);
}

}  // namespace
}  // namespace ui
