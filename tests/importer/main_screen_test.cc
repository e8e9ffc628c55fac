/*
 * Drives the main screen with scripted keys and checks both what it draws and what it leaves in
 * the directory table. A test queues keys and actions on a ScriptedTerminal and then calls Run,
 * which starts the toolkit on that terminal and enters RunMainScreen, so the script has to be
 * complete beforehand. Actions take their turn between the keys and look at the screen as it
 * stands at that point. Once Run has returned, the tests read the recorded screens, the area
 * numbers and the import count that the fixture keeps.
 */
#include "importer/main_screen.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "platform/runtime.h"
#include "tests/support/screen_text.h"
#include "tests/support/scripted_terminal.h"
#include "ui/toolkit.h"

namespace importer {
namespace {

using test_support::FindText;
using test_support::TextAt;
using ui::Screen;
using ui::ScriptedTerminal;

// An area's number is its place in this list counted from 1, so Utilities is 7 and Fonts is 10;
// the expected rows and item texts depend on this order.
const char* const kAreaNames[] = {"Games",   "Sound",     "Graphics", "Text",  "Pictures",
                                  "Windows", "Utilities", "Business", "Music", "Fonts"};

class MainScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kAreaNames) {
      board::AreaRecord record;
      record.AreaName = name;
      areas.Areas.push_back(record);
    }
    areas.AreaCount = static_cast<uint16_t>(areas.Areas.size());
    SetDirectories(3);
  }
  void TearDown() override { ui::StopToolkit(); }

  // Replaces the directories from SetUp, so a test can call it again with another count. Names
  // count from 1 to agree with Dir(i), and the area numbers start at 0.
  void SetDirectories(int count) {
    directories.Dirs.clear();
    for (int i = 1; i <= count; ++i) {
      directories.Dirs.push_back(
          board::DirEntry{"DIR" + std::to_string(i), "Directory number " + std::to_string(i), 0});
    }
    // The count is held apart from the vector and has to be set along with it.
    directories.DirCount = static_cast<uint16_t>(count);
    directories.CdDrive = 'E';
  }

  // Takes the terminal as a parameter so that a test can pass one of its own, as the monochrome
  // test does. It returns when the script has left the main screen.
  void Run(ScriptedTerminal& keys) {
    ui::StartToolkit(&keys);
    RunMainScreen(directories, areas, [this] {
      ++imports;
      // Copies the number at the moment of the import, which shows whether a value still being
      // typed was stored before the callback ran.
      importedArea = directories.Dir(1).AreaNumber;
    });
  }

  board::AreaTable areas;
  board::DirectoryTable directories;
  ScriptedTerminal terminal;
  int imports = 0;
  int importedArea = -1;
};

TEST_F(MainScreenTest, LaysOutPromptsAndFields) {
  directories.Dir(2).AreaNumber = 7;
  terminal.AddKey(ui::kKeyEsc);
  Run(terminal);
  const Screen& shown = terminal.Screens().front();
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    // Row 1 is the frame and row 2 stays blank, so directory 1 is on row 3.
    const int row = i + 2;
    // Four characters of name and 11 blanks make 15, which puts the description at column 18.
    const std::string prompt =
        "DIR" + std::to_string(i) + std::string(11, ' ') + "Directory number " + std::to_string(i);
    EXPECT_EQ(TextAt(shown, row, 3, static_cast<int>(prompt.size())), prompt);
    EXPECT_EQ(shown.At(row, 2).Char, ' ');
    EXPECT_EQ(TextAt(shown, row, 51, 5), i == 2 ? "7    " : "0    ");
    // The first field is the current one.
    const int role = i == 1 ? ui::kSelectedFieldRole : ui::kFieldRole;
    for (int column = 51; column <= 55; ++column) {
      EXPECT_EQ(shown.At(row, column).Attr, kColourSet[static_cast<size_t>(role)].Colour);
    }
    // The column just left of the field keeps the text colour, so the field begins at 51 and no
    // earlier.
    EXPECT_EQ(shown.At(row, 50).Attr, kColourSet[ui::kTextRole].Colour);
  }
  EXPECT_EQ(shown.RowText(2).substr(1, 78), std::string(78, ' '));  // window row 1 stays empty
  EXPECT_EQ(shown.RowText(6).substr(1, 78), std::string(78, ' '));
}

TEST_F(MainScreenTest, FrameAndHeader) {
  terminal.AddKey(ui::kKeyEsc);
  Run(terminal);
  const Screen& shown = terminal.Screens().front();
  EXPECT_EQ(shown.At(1, 1).Char, 0xD6);
  EXPECT_EQ(shown.At(24, 1).Char, 0xD3);
  EXPECT_EQ(shown.At(1, 80).Char, 0xB7);
  EXPECT_EQ(shown.At(24, 80).Char, 0xBD);
  EXPECT_EQ(shown.At(1, 2).Char, 0xC4);
  EXPECT_EQ(shown.At(24, 79).Char, 0xC4);
  EXPECT_EQ(shown.At(2, 1).Char, 0xBA);
  EXPECT_EQ(shown.At(23, 80).Char, 0xBA);
  const std::string top = shown.RowText(1);
  const size_t at = top.find(kMainHeader);
  ASSERT_NE(at, std::string::npos);
  // The zero-based offset equals the number of columns before the header, whose first character is
  // therefore in column at + 1.
  const int before = static_cast<int>(at);  // columns 1 .. at
  const int after = 80 - before - static_cast<int>(kMainHeader.size());
  // When the free columns are odd in number the two sides cannot be equal, hence the allowed
  // difference of 1.
  EXPECT_LE(std::abs(before - after), 1) << top;
  EXPECT_EQ(shown.At(1, before + 1).Attr, kColourSet[ui::kHeaderRole].Colour);
  // Three directories fit: no scroll bar on the right line.
  EXPECT_EQ(shown.At(12, 80).Char, 0xBA);
}

TEST_F(MainScreenTest, StatusLineOnRow25) {
  terminal.AddKey(ui::kKeyEsc);
  Run(terminal);
  const Screen& shown = terminal.Screens().front();
  // The key texts take 38 columns; 42 blanks fill the row to 80.
  EXPECT_EQ(shown.RowText(25), "ALT-P-PICK  ALT-S-START  ALT-D-DRY RUN" + std::string(42, ' '));
  struct Part {
    int column;
    std::string_view text;
    uint8_t attr;
  };
  for (const Part& part :
       {Part{1, "ALT-P", 0x74}, Part{6, "-PICK", 0x70}, Part{13, "ALT-S", 0x74},
        Part{18, "-START", 0x70}, Part{26, "ALT-D", 0x74}, Part{31, "-DRY RUN", 0x70}}) {
    SCOPED_TRACE(part.text);
    EXPECT_EQ(TextAt(shown, 25, part.column, static_cast<int>(part.text.size())), part.text);
    for (int c = part.column; c < part.column + static_cast<int>(part.text.size()); ++c) {
      EXPECT_EQ(shown.At(25, c).Attr, part.attr);
    }
  }
  // The gaps and the rest of the row carry the attribute of the key names, not that of the words
  // after them.
  EXPECT_EQ(shown.At(25, 11).Attr, 0x74);
  EXPECT_EQ(shown.At(25, 80).Attr, 0x74);
}

TEST_F(MainScreenTest, PickingTheFifthItemForDirectoryTwo) {
  terminal.AddKeys({ui::kKeyDown, ui::kKeyAltP});
  terminal.AddAction([&] {
    // The list opens on item 1 (the field holds 0).
    const Screen& shown = terminal.Last();
    ASSERT_TRUE(FindText(shown, std::string(kPickHeader)).has_value());
    EXPECT_EQ(FindText(shown, std::string(kPickHeader))->Row, 4);
    // Item n is on row n + 4 while the list is unscrolled: item 1 on row 5, item 7 on row 11.
    EXPECT_EQ(TextAt(shown, 5, 21, 9), "1   Games");
    EXPECT_EQ(shown.At(5, 21).Attr, kColourSet[ui::kPickSelectedRole].Colour);
    EXPECT_EQ(TextAt(shown, 11, 21, 13), "7   Utilities");
    EXPECT_EQ(shown.At(11, 21).Attr, kColourSet[ui::kPickItemRole].Colour);
    EXPECT_EQ(shown.At(4, 19).Char, 0xD5);
    EXPECT_EQ(shown.At(16, 61).Char, 0xBE);
    EXPECT_EQ(shown.At(5, 19).Char, 0xB2);
    EXPECT_EQ(shown.At(6, 19).Char, 0xB0);
  });
  // Four steps down from item 1 reach item 5, and Enter stores it in the field of directory 2, on
  // screen row 4.
  terminal.AddKeys({ui::kKeyDown, ui::kKeyDown, ui::kKeyDown, ui::kKeyDown, ui::kKeyEnter});
  terminal.AddAction([&] {
    // The list is gone and the field shows the area.
    EXPECT_FALSE(FindText(terminal.Last(), std::string(kPickHeader)).has_value());
    EXPECT_EQ(TextAt(terminal.Last(), 4, 51, 5), "5    ");
  });
  terminal.AddKey(ui::kKeyEsc);
  Run(terminal);
  EXPECT_EQ(directories.Dir(1).AreaNumber, 0);
  EXPECT_EQ(directories.Dir(2).AreaNumber, 5);
  EXPECT_EQ(directories.Dir(3).AreaNumber, 0);
  EXPECT_EQ(terminal.ExhaustedReads(), 0);
}

TEST_F(MainScreenTest, EscInThePickListChangesNothing) {
  directories.Dir(2).AreaNumber = 3;
  terminal.AddKeys({ui::kKeyDown, ui::kKeyAltP});
  terminal.AddAction([&] {
    // The list opens on the area already in the field.
    EXPECT_EQ(TextAt(terminal.Last(), 7, 21, 8), "3   Grap");
    EXPECT_EQ(terminal.Last().At(7, 21).Attr, kColourSet[ui::kPickSelectedRole].Colour);
  });
  // The bar moves on to item 5 before Esc, so the test would notice if moving alone changed the
  // field.
  terminal.AddKeys({ui::kKeyDown, ui::kKeyDown, ui::kKeyEsc});
  terminal.AddAction([&] { EXPECT_EQ(TextAt(terminal.Last(), 4, 51, 5), "3    "); });
  terminal.AddKey(ui::kKeyEsc);
  Run(terminal);
  EXPECT_EQ(directories.Dir(2).AreaNumber, 3);
  EXPECT_EQ(terminal.ExhaustedReads(), 0);
}

TEST_F(MainScreenTest, PickListIsErasedWithoutATrace) {
  Screen beforeList;
  // The screen is copied while the script runs, because the entry window exists only during Run.
  terminal.AddAction([&] { beforeList = terminal.Last(); });
  terminal.AddKey(ui::kKeyAltP);
  terminal.AddAction([&] { EXPECT_NE(terminal.Last(), beforeList); });
  terminal.AddKey(ui::kKeyEsc);
  terminal.AddAction([&] { EXPECT_EQ(terminal.Last(), beforeList); });
  terminal.AddKey(ui::kKeyEsc);
  Run(terminal);
  // Leaving erases the entry window too; the status line stays.
  EXPECT_EQ(terminal.Last().RowText(1), std::string(80, ' '));
  EXPECT_EQ(terminal.Last().At(25, 1).Attr, 0x74);
}

// Calls AreaItemText without starting the toolkit; TearDown still stops it, so StopToolkit has to
// accept that.
TEST_F(MainScreenTest, ItemTextIsTheNumberPaddedToFourThenTheName) {
  EXPECT_EQ(AreaItemText(areas, 7), "7   Utilities");
  EXPECT_EQ(AreaItemText(areas, 10), "10  Fonts");
}

TEST_F(MainScreenTest, AreaNumbersThatNameNoAreaAreRefused) {
  directories.Dir(1).AreaNumber = 2;
  // With ten areas, 11 is the first number refused; the field then shows the stored 2 again.
  terminal.Type("11");
  terminal.AddKey(ui::kKeyEnter);
  terminal.AddAction([&] {
    EXPECT_TRUE(FindText(terminal.Last(), "Value not in valid range").has_value());
    EXPECT_EQ(TextAt(terminal.Last(), 3, 51, 5), "2    ");
  });
  // 10 is the highest number accepted. The result also shows that typing replaces the 2 instead of
  // adding to it.
  terminal.Type("10");
  terminal.AddKeys({ui::kKeyEnter, ui::kKeyEsc});
  Run(terminal);
  EXPECT_EQ(directories.Dir(1).AreaNumber, 10);
}

TEST_F(MainScreenTest, ThirtyDirectoriesCanAllBeReachedAndSet) {
  SetDirectories(30);
  for (int i = 1; i <= 30; ++i) {
    // The remainder runs through 0 to 10, the whole accepted range: directory 10 gets 10,
    // directory 11 gets 0, directory 30 gets 8.
    terminal.Type(std::to_string(i % 11));
    terminal.AddKey(ui::kKeyTab);
  }
  // The last directory is picked from the list as well.
  terminal.AddKeys({ui::kKeyAltP, ui::kKeyEnd, ui::kKeyEnter});
  terminal.AddAction([&] {
    const Screen& shown = terminal.Last();
    EXPECT_EQ(TextAt(shown, 23, 3, 5), "DIR30");
    EXPECT_EQ(TextAt(shown, 23, 51, 5), "10   ");
    EXPECT_EQ(shown.At(23, 80).Char, 0xB2);  // slider at the bottom of the scroll bar
  });
  terminal.AddKey(ui::kKeyEsc);
  Run(terminal);
  for (int i = 1; i < 30; ++i) EXPECT_EQ(directories.Dir(i).AreaNumber, i % 11) << i;
  EXPECT_EQ(directories.Dir(30).AreaNumber, 10);
  EXPECT_EQ(terminal.ExhaustedReads(), 0);
}

TEST_F(MainScreenTest, AltSImportsWithTheValueBeingTyped) {
  // No Enter follows the digit: Alt-S itself has to store the field before it imports. The second
  // round must give 6, not 46.
  terminal.Type("4");
  terminal.AddKey(ui::kKeyAltS);
  terminal.Type("6");
  terminal.AddKeys({ui::kKeyAltS, ui::kKeyEsc});
  Run(terminal);
  EXPECT_EQ(imports, 2);
  EXPECT_EQ(importedArea, 6);
  EXPECT_EQ(directories.Dir(1).AreaNumber, 6);
}

TEST_F(MainScreenTest, SignalLeavesTheMainScreen) {
  // Has to come before the raise, since SIGHUP would otherwise end the test process by default.
  platform::InstallSignalFlags();
  terminal.AddAction([] { raise(SIGHUP); });
  // Still queued when the signal arrives; an import count of 0 proves that this key was not acted
  // on.
  terminal.AddKey(ui::kKeyAltS);
  Run(terminal);
  EXPECT_EQ(platform::PendingSignal(), SIGHUP);
  // The flag belongs to the process, so leaving it set would affect later tests that run the main
  // screen.
  platform::ClearPendingSignal();
  EXPECT_EQ(imports, 0);
}

TEST_F(MainScreenTest, MonochromeTerminalGetsTheMonochromeAttributes) {
  ScriptedTerminal mono(false);
  mono.AddKey(ui::kKeyEsc);
  Run(mono);
  const Screen& shown = mono.Screens().front();
  EXPECT_EQ(shown.At(1, 1).Attr, kColourSet[ui::kFrameRole].Mono);
  EXPECT_EQ(shown.At(3, 51).Attr, kColourSet[ui::kSelectedFieldRole].Mono);
  EXPECT_EQ(shown.At(4, 51).Attr, kColourSet[ui::kFieldRole].Mono);
  // Without colour the current field must still look different from the others.
  EXPECT_NE(shown.At(3, 51).Attr, shown.At(4, 51).Attr);
  EXPECT_EQ(shown.At(25, 1).Attr, 0x74);
  EXPECT_EQ(shown.At(25, 6).Attr, 0x70);
}

}  // namespace
}  // namespace importer
