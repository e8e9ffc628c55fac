// The built program on a real terminal: tmux runs it at 80 x 25 (and other sizes) in a demo board
// folder, keys go in as the terminal sends them, the pane is read back with its colours.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tmux.h"

namespace importer {
namespace {

using test_support::BuiltProgram;
using test_support::FindInLines;
using test_support::PaneCell;
using test_support::TempFolder;
using test_support::TmuxOptions;
using test_support::TmuxSession;

constexpr std::string_view kHeader = " Tarrock! Zint for TR3.0 ";
constexpr std::string_view kStatus = "ALT-P-PICK  ALT-S-START";
constexpr std::string_view kPickHeader = " File Areas ";

// ANSI colour numbers.
constexpr int kRed = 1, kBlue = 4, kCyan = 6, kWhite = 7, kBrightYellow = 11, kBrightWhite = 15;

class MainScreenTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    const test_support::ChildResult made =
        test_support::RunProgram(BuiltProgram("make-demo-board"), {board.Path()}, board.Path());
    ASSERT_EQ(made.ExitCode, 0) << made.Stderr;
  }

  bool Start(const TmuxOptions& options = {}) {
    return session.Start(BuiltProgram("trzint"), board.Path(), options);
  }

  // Leaves with Esc and checks that the program ended well and gave the terminal back.
  void LeaveAndCheck() {
    session.SendKeys({"Escape"});
    const std::optional<int> code = session.WaitForExit();
    ASSERT_TRUE(code.has_value()) << session.Capture();
    EXPECT_EQ(*code, 0);
    ExpectTerminalRestored();
  }

  void ExpectTerminalRestored() {
    // Line editing, echo and the signal keys are back on.
    const std::string modes = session.TerminalModesAfterExit();
    std::set<std::string> words;
    std::istringstream stream(modes);
    for (std::string word; stream >> word;) words.insert(word);
    for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost"}) {
      EXPECT_TRUE(words.contains(mode)) << mode << " in " << modes;
    }
    // The program's screen is gone with the alternate screen.
    EXPECT_EQ(session.Capture().find(kHeader), std::string::npos) << session.Capture();
  }

  TempFolder board;
  TmuxSession session;
};

TEST_F(MainScreenTerminal, ShowsTheMainScreenAndPicksAnArea) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(session.WaitForText(kStatus)) << session.Capture();
  std::vector<std::string> lines = session.CaptureLines();
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(FindInLines(lines, kHeader)->first, 1);
  EXPECT_EQ(lines[0].rfind("╓", 0), 0u) << lines[0];
  EXPECT_EQ(lines[23].rfind("╙", 0), 0u) << lines[23];
  EXPECT_EQ(lines[24].rfind(kStatus, 0), 0u) << lines[24];
  // The first directory on row 3: prompt from column 3, field at column 51.
  EXPECT_EQ(FindInLines(lines, "UTILS"), std::make_pair(3, 3));
  EXPECT_EQ(lines[2].rfind("║ UTILS", 0), 0u) << lines[2];

  session.SendKeys({"Down", "M-p"});
  ASSERT_TRUE(session.WaitForText(kPickHeader)) << session.Capture();
  lines = session.CaptureLines();
  EXPECT_EQ(FindInLines(lines, kPickHeader)->first, 4);
  EXPECT_TRUE(FindInLines(lines, "1   General Utilities").has_value());
  // Down twice and Enter: directory 2 gets area 3.
  session.SendKeys({"Down", "Down", "Enter"});
  ASSERT_TRUE(session.WaitUntil(
      [](const std::string& pane) { return pane.find(kPickHeader) == std::string::npos; }));
  ASSERT_TRUE(session.WaitUntil([](const std::string& pane) {
    const size_t games = pane.find("GAMES");
    return games != std::string::npos && pane.substr(games, 60).find(" 3 ") != std::string::npos;
  })) << session.Capture();
  // Esc in the list leaves it without a change.
  session.SendKeys({"M-P"});
  ASSERT_TRUE(session.WaitForText(kPickHeader));
  session.SendKeys({"End", "Escape"});
  ASSERT_TRUE(session.WaitUntil(
      [](const std::string& pane) { return pane.find(kPickHeader) == std::string::npos; }));
  EXPECT_EQ(FindInLines(session.CaptureLines(), "GAMES")->first, 4);
  LeaveAndCheck();
}

TEST_F(MainScreenTerminal, ColoursFollowTheDosAttributes) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(session.WaitForText(kStatus));
  const std::vector<std::vector<PaneCell>> cells = session.CaptureCells();
  ASSERT_GE(cells.size(), 25u);
  // Status line: 74h is red on light grey, 70h black on light grey.
  const PaneCell& key = cells[24][0];
  EXPECT_EQ(key.Foreground, kRed);
  EXPECT_EQ(key.Background, kWhite);
  const PaneCell& word = cells[24][5];
  EXPECT_TRUE(word.Foreground == 0 || word.Foreground == -1) << word.Foreground;
  EXPECT_EQ(word.Background, kWhite);
  // The frame is cyan on blue (13h), a field yellow on blue (1Eh), the current field white on
  // cyan (3Fh).
  EXPECT_EQ(cells[0][0].Foreground, kCyan);
  EXPECT_EQ(cells[0][0].Background, kBlue);
  ASSERT_GE(cells[3].size(), 51u);
  EXPECT_EQ(cells[3][50].Foreground, kBrightYellow);
  EXPECT_EQ(cells[3][50].Background, kBlue);
  EXPECT_EQ(cells[2][50].Foreground, kBrightWhite);
  EXPECT_EQ(cells[2][50].Background, kCyan);
  LeaveAndCheck();
}

TEST_F(MainScreenTerminal, EightColourTerminalShowsBrightColoursAsBold) {
  ASSERT_TRUE(Start(TmuxOptions{80, 25, "xterm", {}}));
  ASSERT_TRUE(session.WaitForText(kStatus));
  const std::vector<std::vector<PaneCell>> cells = session.CaptureCells();
  ASSERT_GE(cells.size(), 25u);
  EXPECT_EQ(cells[24][0].Foreground, kRed);
  EXPECT_EQ(cells[24][0].Background, kWhite);
  // Yellow on blue (1Eh): brown made bright.
  ASSERT_GE(cells[3].size(), 51u);
  EXPECT_EQ(cells[3][50].Foreground, 3);
  EXPECT_TRUE(cells[3][50].Bold);
  EXPECT_EQ(cells[3][50].Background, kBlue);
  LeaveAndCheck();
}

TEST_F(MainScreenTerminal, KeysArriveAsDosKeys) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(session.WaitForText(kStatus));
  // Type into the first field (Backspace takes the 5 back), empty the second with Delete, then
  // End to the last directory, Shift-Tab back one, and type.
  session.SendKeys({"1", "5", "BSpace", "2", "Tab", "DC", "Tab"});
  // Delete emptied the second field: refused, with the message where the operator sees it.
  ASSERT_TRUE(session.WaitForText("Invalid number")) << session.Capture();
  session.SendKeys({"End", "BTab", "7"});
  // Alt-P as the ESC prefix opens the list; Home and Enter pick area 1 for it.
  session.SendKeys({"Escape", "p"});
  ASSERT_TRUE(session.WaitForText(kPickHeader)) << session.Capture();
  session.SendKeys({"Home", "Enter"});
  ASSERT_TRUE(session.WaitUntil(
      [](const std::string& pane) { return pane.find(kPickHeader) == std::string::npos; }));
  // Ctrl-Z is a key in raw mode: the program goes on and still answers.
  session.SendKeys({"C-z", "PageUp"});
  ASSERT_TRUE(session.WaitUntil([](const std::string& pane) {
    const size_t utils = pane.find("UTILS");
    const size_t print = pane.find("BUSINESS");
    return utils != std::string::npos && pane.substr(utils, 60).find("12") != std::string::npos &&
           print != std::string::npos && pane.substr(print, 60).find(" 1 ") != std::string::npos;
  })) << session.Capture();
  LeaveAndCheck();
}

// Waits until the first field (UTILS) shows `value`; keys sent before it have been taken.
bool FirstFieldShows(TmuxSession& session, std::string_view value) {
  return session.WaitUntil([value](const std::string& pane) {
    const size_t utils = pane.find("UTILS");
    return utils != std::string::npos &&
           pane.substr(utils, 60).find(" " + std::string(value) + " ") != std::string::npos;
  });
}

TEST_F(MainScreenTerminal, CharactersOfOtherScriptsAndEmojiDoNothing) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(session.WaitForText(kStatus));
  struct Case {
    const char* name;
    const char* utf8;  // as the terminal sends it
  };
  // Each of them, read byte by byte, would start with an Alt key: D0h is Alt-P, D3h Alt-S, F0h
  // Alt-P, C3h Alt-C.
  const Case cases[] = {
      {"Cyrillic a", "d0 b0"},
      {"Cyrillic schwa", "d3 99"},
      {"an emoji", "f0 9f 98 80"},
      {"a with grave", "c3 a0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session.SendHex(c.utf8);
  }
  // A digit typed afterwards lands in the first field: no pick list and no import stood between.
  session.SendKeys({"8"});
  ASSERT_TRUE(FirstFieldShows(session, "8")) << session.Capture();
  EXPECT_EQ(session.Capture().find(kPickHeader), std::string::npos);
  EXPECT_FALSE(test_support::PathExists(board.At("TRZINT30.LOG"))) << "no import ran";
  LeaveAndCheck();
}

TEST_F(MainScreenTerminal, TheEighthBitIsAltOnlyInALocaleThatIsNotUtf8) {
  // A Latin-1 locale of its own: a terminal in such a locale may send Alt as the eighth bit.
  TempFolder locales;
  const test_support::ChildResult made = test_support::RunProgram(
      "/usr/bin/localedef", {"-i", "en_US", "-f", "ISO-8859-1", locales.At("en_US.ISO-8859-1")},
      locales.Path());
  if (made.ExitCode != 0) GTEST_SKIP() << "no locale sources to build a Latin-1 locale from";
  ASSERT_TRUE(Start(TmuxOptions{
      80, 25, "tmux-256color", {{"LOCPATH", locales.Path()}, {"LC_ALL", "en_US.ISO-8859-1"}}}));
  ASSERT_TRUE(session.WaitForText(kStatus));
  session.SendHex("f0");  // Alt-P with the eighth bit set
  ASSERT_TRUE(session.WaitForText(kPickHeader)) << session.Capture();
  session.SendKeys({"Escape"});
  ASSERT_TRUE(session.WaitUntil(
      [](const std::string& pane) { return pane.find(kPickHeader) == std::string::npos; }));
  LeaveAndCheck();
}

// The bytes above 7Fh in what the program sent.
size_t BytesAbove7F(const std::string& output) {
  size_t count = 0;
  for (const char byte : output) count += static_cast<unsigned char>(byte) > 0x7F ? 1 : 0;
  return count;
}

TEST_F(MainScreenTerminal, FramesAreDrawnInTheCharactersTheLocaleAndTheTerminalHave) {
  // A vt100 of our own without its line-drawing set.
  TempFolder terminfo;
  const test_support::ChildResult made = test_support::RunProgram(
      "/bin/sh",
      {"-c",
       "infocmp -1 vt100 | grep -v -e acsc= -e smacs= -e rmacs= -e enacs= | "
       "sed 's/^vt100|[^,]*,/vt100-nolines|vt100 without line drawing,/' | tic -o \"$0\" -",
       terminfo.Path()},
      terminfo.Path());
  ASSERT_EQ(made.ExitCode, 0) << made.Stderr;
  struct Case {
    const char* name;
    const char* term;
    std::vector<std::pair<std::string, std::string>> settings;
    const char* topLeft;   // what the pane holds at the start of row 1 (tmux keeps a line-drawing
    const char* rowThree;  // character as its letter) and of row 3
    const char* sent;      // bytes the program sent for the frame (0Eh: the line-drawing set)
    bool utf8;             // UTF-8 may be sent
  };
  const Case cases[] = {
      {"C locale, vt100",
       "vt100",
       {{"LC_ALL", "C"}, {"LANG", "C"}},
       "lqqq",
       "x UTILS",
       "\x0elqqq",
       false},
      {"POSIX locale, tmux",
       "tmux-256color",
       {{"LC_ALL", "POSIX"}},
       "lqqq",
       "x UTILS",
       "\x0e",
       false},
      {"C locale, a vt100 that draws no lines",
       "vt100-nolines",
       {{"LC_ALL", "C"}, {"TERMINFO", terminfo.Path()}},
       "+---",
       "| UTILS",
       "+---",
       false},
      {"UTF-8 locale, vt100", "vt100", {}, "╓─", "║ UTILS", "╓─", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxSession run;
    TmuxOptions options{80, 25, c.term, c.settings};
    options.RecordOutput = true;
    ASSERT_TRUE(run.Start(BuiltProgram("trzint"), board.Path(), options));
    ASSERT_TRUE(run.WaitForText(kStatus)) << run.Capture();
    const std::vector<std::string> lines = run.CaptureLines();
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[0].rfind(c.topLeft, 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(kHeader), std::string::npos) << lines[0];
    EXPECT_EQ(lines[2].rfind(c.rowThree, 0), 0u) << lines[2];
    const std::string output = run.RecordedOutput();
    EXPECT_NE(output.find(c.sent), std::string::npos);
    if (!c.utf8) {
      EXPECT_EQ(BytesAbove7F(output), 0u) << "a byte the locale does not hold was sent";
    }
    run.SendKeys({"Escape"});
    EXPECT_EQ(run.WaitForExit(), 0) << run.Capture();
  }
}

TEST_F(MainScreenTerminal, NoKeyActsWhileTheTooSmallNoticeStands) {
  ASSERT_TRUE(Start(TmuxOptions{70, 20, "tmux-256color", {}}));
  ASSERT_TRUE(session.WaitForText("80 x 25")) << session.Capture();
  session.SendKeys({"4", "Tab", "M-s", "M-p"});
  // The keys are taken before the terminal grows: the notice still stands when they arrive.
  ASSERT_TRUE(session.WaitForText("80 x 25"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  session.Resize(80, 25);
  ASSERT_TRUE(session.WaitForText(kStatus)) << session.Capture();
  session.SendKeys({"6"});
  ASSERT_TRUE(FirstFieldShows(session, "6"))
      << "the first field is still the current one: " << session.Capture();
  EXPECT_EQ(session.Capture().find(kPickHeader), std::string::npos);
  EXPECT_FALSE(test_support::PathExists(board.At("TRZINT30.LOG"))) << "no import ran blind";
  LeaveAndCheck();
}

TEST_F(MainScreenTerminal, EscOnTheTooSmallNoticeLeavesTheProgramAndChangesNothingElse) {
  struct Case {
    const char* name;
    bool pickListOpen;  // the terminal shrinks while the pick list stands
  };
  const Case cases[] = {{"from the form", false}, {"from the pick list", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxSession run;
    // 80 x 24, the size most terminals open with.
    ASSERT_TRUE(run.Start(BuiltProgram("trzint"), board.Path(),
                          TmuxOptions{80, c.pickListOpen ? 25 : 24, "tmux-256color", {}}));
    if (c.pickListOpen) {
      ASSERT_TRUE(run.WaitForText(kStatus)) << run.Capture();
      run.SendKeys({"M-p"});
      ASSERT_TRUE(run.WaitForText(kPickHeader)) << run.Capture();
      run.Resize(80, 24);
    }
    ASSERT_TRUE(run.WaitForText("(now 80 x 24)")) << run.Capture();
    EXPECT_TRUE(run.WaitForText("Esc leaves the program.")) << run.Capture();
    // Keys that would change the form or start an import do nothing; Esc leaves.
    run.SendKeys({"4", "Enter", "M-s"});
    run.SendKeys({"Escape"});
    const std::optional<int> code = run.WaitForExit();
    ASSERT_TRUE(code.has_value()) << run.Capture();
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(test_support::PathExists(board.At("TRZINT30.LOG"))) << "no import ran";
  }
}

TEST_F(MainScreenTerminal, TheEscPrefixWaitsForAPersonAndALoneEscStillLeaves) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    int pauseMs;     // between Esc and P
    bool pickOpens;  // else Esc alone ended the program
  };
  const Case cases[] = {
      {"Esc, then P a fifth of a second later", {}, 200, true},
      {"ESCDELAY shortens the wait", {{"ESCDELAY", "50"}}, 250, false},
      {"ESCDELAY lengthens it", {{"ESCDELAY", "1500"}}, 900, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxSession run;
    ASSERT_TRUE(run.Start(BuiltProgram("trzint"), board.Path(),
                          TmuxOptions{80, 25, "tmux-256color", c.settings}));
    ASSERT_TRUE(run.WaitForText(kStatus));
    run.SendKeys({"Escape"});
    std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
    run.SendKeys({"p"});
    if (c.pickOpens) {
      ASSERT_TRUE(run.WaitForText(kPickHeader)) << run.Capture();
      run.SendKeys({"Escape"});
      ASSERT_TRUE(run.WaitUntil(
          [](const std::string& pane) { return pane.find(kPickHeader) == std::string::npos; }));
      run.SendKeys({"Escape"});
    }
    // A lone Esc acts once its wait has run out: the program ends.
    EXPECT_EQ(run.WaitForExit(), 0) << run.Capture();
  }
}

TEST_F(MainScreenTerminal, CtrlCEndsTheProgramInOrderAndCtrlZDoesNothing) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(session.WaitForText(kStatus));
  session.SendKeys({"C-z", "3"});
  ASSERT_TRUE(FirstFieldShows(session, "3")) << session.Capture();
  session.SendKeys({"C-c"});
  const std::optional<int> code = session.WaitForExit();
  ASSERT_TRUE(code.has_value()) << session.Capture();
  EXPECT_EQ(*code, 128 + SIGINT);
  ExpectTerminalRestored();
}

TEST_F(MainScreenTerminal, TerminalsThatCannotPlaceTheCursorAreRefused) {
  struct Case {
    const char* term;
    const char* says;
  };
  const Case cases[] = {
      {"dumb",
       "trzint: cannot show the screen: the terminal type \"dumb\" cannot place the cursor"},
      {"nosuchterm",
       "trzint: cannot show the screen: the terminal type \"nosuchterm\" is not known"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    TmuxSession run;
    ASSERT_TRUE(run.Start(BuiltProgram("trzint"), board.Path(), TmuxOptions{80, 25, c.term, {}}));
    EXPECT_EQ(run.WaitForExit(), 1) << run.Capture();
    EXPECT_TRUE(run.WaitForText(c.says)) << run.Capture();
  }
}

TEST_F(MainScreenTerminal, MouseWheelMovesThePickList) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(session.WaitForText(kStatus));
  session.SendKeys({"M-p"});
  ASSERT_TRUE(session.WaitForText(kPickHeader));
  // The terminal's wheel reports (ESC [ M, button byte 61h down / 60h up, column, row) over the
  // list: three down and one up leave item 3 highlighted.
  const char* const down = "1b 5b 4d 61 41 25";
  const char* const up = "1b 5b 4d 60 41 25";
  for (const char* report : {down, down, down, up}) session.SendHex(report);
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitUntil([](const std::string& pane) {
    const size_t utils = pane.find("UTILS");
    return pane.find(kPickHeader) == std::string::npos && utils != std::string::npos &&
           pane.substr(utils, 60).find(" 3 ") != std::string::npos;
  })) << session.Capture();
  LeaveAndCheck();
}

TEST_F(MainScreenTerminal, MonochromeWithoutColours) {
  for (const TmuxOptions& options : {TmuxOptions{80, 25, "xterm-mono", {}},
                                     TmuxOptions{80, 25, "tmux-256color", {{"NO_COLOR", "1"}}}}) {
    SCOPED_TRACE(options.Term);
    TmuxSession mono;
    ASSERT_TRUE(mono.Start(BuiltProgram("trzint"), board.Path(), options));
    ASSERT_TRUE(mono.WaitForText(kStatus)) << mono.Capture();
    const std::vector<std::vector<PaneCell>> cells = mono.CaptureCells();
    ASSERT_GE(cells.size(), 25u);
    for (const std::vector<PaneCell>& row : cells) {
      for (const PaneCell& cell : row) {
        EXPECT_TRUE(cell.Foreground < 0 && cell.Background < 0)
            << "a colour on a monochrome screen: " << cell.Text;
      }
    }
    // The status line and the current field stand out in reverse; the header is readable.
    EXPECT_TRUE(cells[24][0].Reverse);
    EXPECT_TRUE(cells[2][50].Reverse);
    EXPECT_FALSE(cells[3][50].Reverse);
    EXPECT_TRUE(mono.WaitForText(kHeader));
    mono.SendKeys({"Escape"});
    EXPECT_EQ(mono.WaitForExit(), 0);
  }
}

TEST_F(MainScreenTerminal, StandsAtTheTopLeftOfALargerTerminal) {
  ASSERT_TRUE(Start(TmuxOptions{100, 40, "tmux-256color", {}}));
  ASSERT_TRUE(session.WaitForText(kStatus));
  const std::vector<std::string> lines = session.CaptureLines();
  EXPECT_EQ(FindInLines(lines, kHeader)->first, 1);
  EXPECT_EQ(lines[0].rfind("╓", 0), 0u);
  EXPECT_EQ(FindInLines(lines, kStatus), std::make_pair(25, 1));
  for (size_t row = 25; row < lines.size(); ++row) EXPECT_EQ(lines[row], "") << row + 1;
  LeaveAndCheck();
}

TEST_F(MainScreenTerminal, SmallTerminalShowsANoticeUntilEnlarged) {
  ASSERT_TRUE(Start(TmuxOptions{70, 20, "tmux-256color", {}}));
  ASSERT_TRUE(session.WaitForText("80 x 25")) << session.Capture();
  EXPECT_EQ(session.Capture().find(kHeader), std::string::npos);
  session.Resize(80, 25);
  ASSERT_TRUE(session.WaitForText(kStatus)) << session.Capture();
  EXPECT_EQ(FindInLines(session.CaptureLines(), kHeader)->first, 1);
  // Smaller again, and back: the screen is drawn anew each time.
  session.Resize(60, 25);
  ASSERT_TRUE(session.WaitForText("80 x 25"));
  session.Resize(90, 30);
  ASSERT_TRUE(session.WaitForText(kStatus));
  EXPECT_EQ(session.Capture().find("80 x 25"), std::string::npos);
  LeaveAndCheck();
}

TEST_F(MainScreenTerminal, SignalEndsTheProgramInOrder) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(session.WaitForText(kStatus));
  const std::optional<int> pid = session.ProgramPid();
  ASSERT_TRUE(pid.has_value());
  ASSERT_EQ(kill(*pid, SIGTERM), 0);
  const std::optional<int> code = session.WaitForExit();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 128 + SIGTERM);
  ExpectTerminalRestored();
}

}  // namespace
}  // namespace importer
