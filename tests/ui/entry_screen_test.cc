/*
 * Drives an entry screen with scripted keys and checks the bound variables, the last command, the
 * current field and the drawn cells. A test adds fields, queues keys and actions on the terminal
 * and then calls Process, which works through the queue until a command or a pending signal ends
 * it. Actions run in their place between the keys, so they see the screen as the keys before them
 * left it. The entry screen writes accepted input straight into the fixture's values.
 */
#include "ui/entry_screen.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <string>

#include "platform/runtime.h"
#include "tests/support/screen_text.h"
#include "tests/support/scripted_terminal.h"

namespace ui {
namespace {

using test_support::FindText;
using test_support::TextAt;

// Commands of the tests' own, tied to Alt-P and Alt-S in AddFields. Either one ends Process and is
// then found in LastCommand.
constexpr int kPick = 201;
constexpr int kStart = 202;

// An entry window like the main screen's: inner columns 2-79, rows 2-23 (22 rows); field i (from
// 0) on window row i + 2 at window column 50, range 0 .. maximum.
class EntryScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetMonochrome(false);
    spec.Left = 2;
    spec.Top = 2;
    spec.Right = 79;
    spec.Bottom = 23;
    // The specification holds a pointer, so the colours are a fixture member that lives as long as
    // the screens drawn with them.
    spec.Colours = &colours;
  }

  // Binds field i to values[i], so count may be 40 at most. A field that is refused ends this
  // helper but not the calling test, because ASSERT_TRUE returns from the function it stands in.
  void AddFields(EntryScreen& entry, int count, int32_t maximum = 65535) {
    for (int i = 0; i < count; ++i) {
      const std::string prompt = "DIR" + std::to_string(i + 1);
      ASSERT_TRUE(entry.AddWordField(prompt, i + 2, 2, "99999", i + 2, 50, 1, 0, maximum,
                                     values[static_cast<size_t>(i)]));
    }
    entry.Commands().AddCommand(kPick, ui::kKeyAltP);
    entry.Commands().AddCommand(kStart, ui::kKeyAltS);
  }

  // Screen row of field `position` while the screen is not scrolled.
  static int RowOf(int position) { return position + 3; }

  // The tests expect each role to be drawn with the attribute role + 1, so an attribute read from
  // a cell tells which role drew it.
  ColourSet colours = test_support::RoleColours();
  WindowSpec spec;
  Screen screen;
  ScriptedTerminal terminal;
  std::array<uint16_t, 40> values{};
};

// The first digit replaces the value and the next is appended, so 11 becomes 4 and then 45. Enter
// stores it and moves on, 6 replaces 22 and is stored by Tab, and Esc leaves from the third field
// with 33 untouched.
TEST_F(EntryScreenTest, TypingReplacesThenAppendsAndEnterMovesOn) {
  ui::EntryScreen entry(screen, terminal, spec);
  values = {11, 22, 33};
  AddFields(entry, 3);
  terminal.Type("45");
  terminal.AddKey(ui::kKeyEnter);
  terminal.Type("6");
  terminal.AddKeys({ui::kKeyTab, ui::kKeyEsc});
  entry.Process();
  EXPECT_EQ(entry.LastCommand(), ui::kLeaveCommand);
  EXPECT_EQ(values[0], 45);
  EXPECT_EQ(values[1], 6);
  EXPECT_EQ(values[2], 33);
  EXPECT_EQ(entry.CurrentField(), 2);
  EXPECT_EQ(terminal.ExhaustedReads(), 0);
}

// Unlike a digit, Backspace as the first key edits the text that is there instead of replacing it:
// 123 becomes 12.
TEST_F(EntryScreenTest, BackspaceDeletesTheLastDigit) {
  ui::EntryScreen entry(screen, terminal, spec);
  values[0] = 123;
  AddFields(entry, 2);
  terminal.AddKeys({ui::kKeyBackspace, ui::kKeyEnter, ui::kKeyEsc});
  entry.Process();
  EXPECT_EQ(values[0], 12);
}

// The picture "99999" has five places, so 6 and 7 are dropped and 12345 remains, which is within
// the range.
TEST_F(EntryScreenTest, DigitsBeyondThePictureAreNotTaken) {
  ui::EntryScreen entry(screen, terminal, spec);
  AddFields(entry, 1);
  terminal.Type("1234567");
  terminal.AddKeys({ui::kKeyEnter, ui::kKeyEsc});
  entry.Process();
  EXPECT_EQ(values[0], 12345);
}

struct RefusalCase {
  const char* name;
  std::string typed;  // after the field was entered; "\b" = Backspace, "\x7f" = Delete
  // 0 when the typed character is refused at once and no leaving key is needed.
  uint16_t leaveKey;
  std::string_view message;
};
// The fields hold 7 and allow 0 to 10, so 11 is the smallest value above the range and a single
// Delete or Backspace empties the field.
const RefusalCase kRefusalCases[] = {
    {"above the range on Tab", "11", ui::kKeyTab, ui::kOutOfRangeMessage},
    {"above the range on Enter", "99999", ui::kKeyEnter, ui::kOutOfRangeMessage},
    {"above the range on Down", "12", ui::kKeyDown, ui::kOutOfRangeMessage},
    {"above the range on a command key", "11", ui::kKeyAltS, ui::kOutOfRangeMessage},
    {"emptied by Delete", "\x7f", ui::kKeyEnter, ui::kInvalidNumberMessage},
    {"emptied by Backspace", "\b", ui::kKeyTab, ui::kInvalidNumberMessage},
    {"a letter", "x", 0, ui::kInvalidNumberMessage},
};

TEST_F(EntryScreenTest, RefusedEntriesShowTheMessageAndKeepTheOldValue) {
  for (const RefusalCase& c : kRefusalCases) {
    SCOPED_TRACE(c.name);
    // Screen, keys and entry are made anew for each case, so a message or a key left by one case
    // cannot reach the next.
    ui::Screen caseScreen;
    ui::ScriptedTerminal keys;
    ui::EntryScreen entry(caseScreen, keys, spec);
    values = {};
    values[0] = 7;
    AddFields(entry, 3, 10);
    for (char ch : c.typed) {
      if (ch == '\b')
        keys.AddKey(ui::kKeyBackspace);
      else if (ch == '\x7f')
        keys.AddKey(ui::kKeyDelete);
      else
        keys.Type(std::string(1, ch));
    }
    if (c.leaveKey != 0) keys.AddKey(c.leaveKey);
    // The message stands on the window's bottom frame line after the refusing key ...
    keys.AddAction([&] {
      const std::optional<test_support::ScreenPlace> at = FindText(keys.Last(), c.message);
      // ASSERT_TRUE returns from this action before the empty place is read; Process then goes on
      // with the queue.
      ASSERT_TRUE(at.has_value());
      // The frame lies one row outside the inner area, whose last row is 23.
      EXPECT_EQ(at->Row, 24);
      EXPECT_EQ(keys.Last().At(at->Row, at->Column).Attr, ui::kMessageRole + 1);
      // ... and the field shows the old value again.
      EXPECT_EQ(TextAt(keys.Last(), RowOf(0), 51, 5), "7    ");
    });
    keys.AddKey(ui::kKeyLeft);  // any key removes the message
    keys.AddAction([&] {
      EXPECT_FALSE(FindText(keys.Last(), c.message).has_value());
      EXPECT_EQ(keys.Last().At(24, 40).Char, ui::kStandardFrame.Bottom);
    });
    keys.AddKey(ui::kKeyEsc);
    entry.Process();
    EXPECT_EQ(entry.LastCommand(), ui::kLeaveCommand);
    EXPECT_EQ(values[0], 7);
    EXPECT_EQ(entry.CurrentField(), 0);  // the field stays current
    EXPECT_EQ(keys.ExhaustedReads(), 0);
  }
}

// Alt-S follows the digit without Tab or Enter, so the command key itself has to check and store
// the 9. With a value out of range the same key does not end Process, as the refusal cases show.
TEST_F(EntryScreenTest, ValueBeingTypedCountsForACommandKey) {
  ui::EntryScreen entry(screen, terminal, spec);
  AddFields(entry, 3, 10);
  terminal.AddKey(ui::kKeyDown);
  terminal.Type("9");
  terminal.AddKey(ui::kKeyAltS);
  entry.Process();
  EXPECT_EQ(entry.LastCommand(), kStart);
  EXPECT_EQ(entry.CurrentField(), 1);
  EXPECT_EQ(values[1], 9);
  EXPECT_EQ(terminal.KeysLeft(), 0);
}

// Esc is the exception among the leaving keys: the typed 8 is dropped and the variable keeps 3.
TEST_F(EntryScreenTest, EscDropsAValueBeingTyped) {
  ui::EntryScreen entry(screen, terminal, spec);
  values[0] = 3;
  AddFields(entry, 1);
  terminal.Type("8");
  terminal.AddKey(ui::kKeyEsc);
  entry.Process();
  EXPECT_EQ(entry.LastCommand(), ui::kLeaveCommand);
  EXPECT_EQ(values[0], 3);
}

struct MoveCase {
  const char* name;
  std::vector<uint16_t> keys;
  int field;
};
// Fields are counted from 0 and there are 30, so the last is 29. A page is 21 fields, one less
// than the 22 window rows: PgDn goes from 0 to 21 and then stops at 29 instead of 42, and PgUp
// goes from 29 to 8.
const MoveCase kMoveCases[] = {
    {"Up at the first field stays", {ui::kKeyUp}, 0},
    {"Tab, Enter and Down go on", {ui::kKeyTab, ui::kKeyEnter, ui::kKeyDown}, 3},
    {"Shift-Tab and Up go back", {ui::kKeyEnd, ui::kKeyShiftTab, ui::kKeyUp}, 27},
    {"End goes to the last field", {ui::kKeyEnd}, 29},
    {"Down at the last field stays", {ui::kKeyEnd, ui::kKeyDown}, 29},
    {"Home goes to the first field", {ui::kKeyEnd, ui::kKeyHome}, 0},
    {"PgDn moves a page of 21 fields", {ui::kKeyPageDown}, 21},
    {"PgDn stops at the last field", {ui::kKeyPageDown, ui::kKeyPageDown}, 29},
    {"PgUp moves a page back", {ui::kKeyEnd, ui::kKeyPageUp}, 8},
    {"PgUp stops at the first field", {ui::kKeyDown, ui::kKeyPageUp}, 0},
};

TEST_F(EntryScreenTest, MovesBetweenFields) {
  for (const MoveCase& c : kMoveCases) {
    SCOPED_TRACE(c.name);
    ui::Screen caseScreen;
    ui::ScriptedTerminal keys;
    ui::EntryScreen entry(caseScreen, keys, spec);
    AddFields(entry, 30);
    for (uint16_t key : c.keys) keys.AddKey(key);
    keys.AddKey(ui::kKeyEsc);
    entry.Process();
    EXPECT_EQ(entry.CurrentField(), c.field);
  }
}

TEST_F(EntryScreenTest, CurrentFieldIsHighlightedWithTheCursorInIt) {
  ui::EntryScreen entry(screen, terminal, spec);
  values = {5, 6, 7};
  AddFields(entry, 3);
  terminal.AddKeys({ui::kKeyDown, ui::kKeyEsc});
  entry.Process();
  const Screen& shown = terminal.Screens()[terminal.Screens().size() - 2];  // before Esc
  EXPECT_EQ(TextAt(shown, RowOf(1), 51, 5), "6    ");
  // Window column 50 is screen column 2 + 50 - 1 = 51, and the five places of the picture end at
  // 55. The neighbours 50 and 56, checked below, must keep the text colour.
  for (int column = 51; column <= 55; ++column) {
    EXPECT_EQ(shown.At(RowOf(0), column).Attr, ui::kFieldRole + 1);
    EXPECT_EQ(shown.At(RowOf(1), column).Attr, ui::kSelectedFieldRole + 1);
  }
  EXPECT_EQ(shown.At(RowOf(1), 50).Attr, ui::kTextRole + 1);
  EXPECT_EQ(shown.At(RowOf(1), 56).Attr, ui::kTextRole + 1);
  // The cursor waits behind the last digit: "6" takes column 51, so it stands at 52.
  EXPECT_EQ(shown.Cursor(), (ui::CursorPlace{true, RowOf(1), 52}));
}

TEST_F(EntryScreenTest, ScrollsSoThatEveryFieldCanBeReached) {
  ui::EntryScreen entry(screen, terminal, spec);
  AddFields(entry, 30);
  // Give every field its number: type it, go on.
  for (int i = 1; i <= 30; ++i) {
    terminal.Type(std::to_string(i));
    // The last Down has no field to go to but still has to store the 30.
    terminal.AddKey(ui::kKeyDown);
  }
  terminal.AddAction([&] {
    // Field 30 (window row 31) stands on the window's last row, screen row 23.
    const Screen& shown = terminal.Last();
    // Window row 31 is the last of the 22 rows shown from row 10, as 10 + 21 = 31.
    EXPECT_EQ(entry.TopRow(), 10);
    EXPECT_EQ(TextAt(shown, 23, 3, 5), "DIR30");
    EXPECT_EQ(TextAt(shown, 23, 51, 5), "30   ");
    EXPECT_EQ(shown.At(23, 51).Attr, ui::kSelectedFieldRole + 1);
    // The scroll bar on the right frame line has its slider at the bottom.
    EXPECT_EQ(shown.At(23, 80).Char, 0xB2);
    EXPECT_EQ(shown.At(2, 80).Char, 0xB0);
  });
  terminal.AddKey(ui::kKeyHome);
  terminal.AddAction([&] {
    // Home goes back to window row 1, not just to row 2 where the first field stands, so the line
    // above that field shows again.
    EXPECT_EQ(entry.TopRow(), 1);
    EXPECT_EQ(TextAt(terminal.Last(), 3, 3, 5), "DIR1 ");
    EXPECT_EQ(terminal.Last().At(2, 80).Char, 0xB2);
  });
  terminal.AddKey(ui::kKeyEsc);
  entry.Process();
  for (int i = 0; i < 30; ++i) EXPECT_EQ(values[static_cast<size_t>(i)], i + 1) << "field " << i;
  EXPECT_EQ(terminal.ExhaustedReads(), 0);
}

TEST_F(EntryScreenTest, ShowsValuesChangedBetweenCalls) {
  ui::EntryScreen entry(screen, terminal, spec);
  AddFields(entry, 2);
  terminal.AddKeys({ui::kKeyDown, ui::kKeyAltP});
  entry.Process();
  ASSERT_EQ(entry.LastCommand(), kPick);
  // The second Process starts on this field, where the first one ended. It has to take the text
  // from the variable again, or Enter would store the earlier 0 over the 42.
  values[1] = 42;  // as a pick list would set it
  terminal.AddKey(ui::kKeyEnter);
  terminal.AddKey(ui::kKeyEsc);
  entry.Process();
  EXPECT_EQ(values[1], 42);  // Enter on the field does not put the old text back
  EXPECT_EQ(TextAt(terminal.Last(), RowOf(1), 51, 5), "42   ");
}

TEST_F(EntryScreenTest, PendingSignalLeavesLikeEsc) {
  // Without the handlers, the raise below would end the test program by the signal's default
  // action.
  platform::InstallSignalFlags();
  ui::EntryScreen entry(screen, terminal, spec);
  AddFields(entry, 2);
  terminal.Type("5");
  terminal.AddAction([] { raise(SIGTERM); });
  terminal.AddKey(ui::kKeyAltS);  // never read
  entry.Process();
  EXPECT_EQ(platform::PendingSignal(), SIGTERM);
  // The pending signal outlives this test; left set, it would end the next Process that looks at
  // it.
  platform::ClearPendingSignal();
  EXPECT_EQ(entry.LastCommand(), ui::kLeaveCommand);
  EXPECT_EQ(values[0], 0);
}

// The window is 78 columns wide (2-79). Five places from column 74 end at 78 and fit, while from
// 75 they would end at 79. Rows count from 1, so row 0 is refused, as is an empty picture, and
// refused fields are not counted.
TEST_F(EntryScreenTest, RefusesFieldsThatDoNotFitTheWidth) {
  ui::EntryScreen entry(screen, terminal, spec);
  uint16_t value = 0;
  EXPECT_FALSE(entry.AddWordField("P", 2, 2, "99999", 2, 75, 1, 0, 9, value));
  EXPECT_TRUE(entry.AddWordField("P", 2, 2, "99999", 2, 74, 1, 0, 9, value));
  EXPECT_FALSE(entry.AddWordField("P", 0, 2, "99999", 0, 50, 1, 0, 9, value));
  EXPECT_FALSE(entry.AddWordField("P", 2, 2, "", 2, 50, 1, 0, 9, value));
  EXPECT_EQ(entry.FieldCount(), 1);
}

}  // namespace
}  // namespace ui
