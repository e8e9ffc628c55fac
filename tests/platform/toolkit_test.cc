/*
 * Checks starting and stopping the toolkit around a terminal, and what reaches that terminal. The
 * fixture's tests pass a ScriptedTerminal to StartToolkit and read back the screens it recorded;
 * the HostTerminal tests start without one. The toolkit and the colour mode are shared by the
 * whole process, so a test must not leave them changed for the next.
 */
#include "platform/toolkit.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/dates.h"
#include "platform/scripted_terminal.h"
#include "platform/window.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_settings.h"

namespace platform {
namespace {

class ToolkitTest : public ::testing::Test {
 protected:
  void TearDown() override {
    StopToolkit();
    SetMonochrome(false);
  }
};

TEST_F(ToolkitTest, GivesScreensTheTerminalAndItsColourMode) {
  ScriptedTerminal mono(false);
  StartToolkit(&mono);
  EXPECT_TRUE(ToolkitStarted());
  EXPECT_EQ(&ToolkitTerminal(), &mono);
  EXPECT_TRUE(Monochrome());
  StopToolkit();
  ScriptedTerminal colour(true);
  StartToolkit(&colour);
  EXPECT_FALSE(Monochrome());
}

TEST_F(ToolkitTest, TakesTheDateDefaultsAtStart) {
  // A stale default that StartToolkit must replace with the first day of the current month.
  SetDateDefaults(1990, 1);
  ScriptedTerminal terminal;
  StartToolkit(&terminal);
  const Date today = SystemDate();
  EXPECT_EQ(DefaultDate(), (Date{today.Year, today.Month, 1}));
}

TEST_F(ToolkitTest, DirectWritesAndClearScreenAreShown) {
  ScriptedTerminal terminal;
  StartToolkit(&terminal);
  WriteScreenText(25, 13, "ALT-S", 0x74);
  ASSERT_EQ(terminal.Screens().size(), 1u);
  // Column 13 of the screen is index 12 of the row's text.
  EXPECT_EQ(terminal.Last().RowText(25).substr(12, 5), "ALT-S");
  EXPECT_EQ(terminal.Last().At(25, 13).Attr, 0x74);
  ClearScreen();
  ASSERT_EQ(terminal.Screens().size(), 2u);
  EXPECT_EQ(terminal.Last(), Screen());
  EXPECT_EQ(terminal.ForcedPresents(), 1);
}

TEST(HostTerminal, WithoutATerminalTheProgramSaysSoAndEnds) {
  // Nothing is opened before the first picture: the start and a clear screen pass quietly.
  const test_support::ChildResult child = test_support::RunInChild([] {
    // Makes stdin something other than a terminal even when the tests run in one; 126 cannot be
    // mistaken for the expected exit code 1.
    if (std::freopen("/dev/null", "r", stdin) == nullptr) std::_Exit(126);
    StartToolkit();
    ClearScreen();
    std::fputs("[started]", stdout);
    std::fflush(stdout);
    ShowScreen();
    std::fputs("[went on]", stdout);
  });
  EXPECT_EQ(child.ExitCode, 1);
  EXPECT_EQ(child.Stdout, "[started]");
  EXPECT_EQ(child.Stderr,
            "trzint: cannot show the screen: standard input and output must be a terminal\n");
}

TEST(HostTerminal, NoColourSettingMeansMonochrome) {
  test_support::ScopedEnvironment noColour("NO_COLOR", "1");
  StartToolkit();
  EXPECT_TRUE(Monochrome());
  StopToolkit();
  // This test does not use the fixture, so it resets the colour mode itself.
  SetMonochrome(false);
}

}  // namespace
}  // namespace platform
