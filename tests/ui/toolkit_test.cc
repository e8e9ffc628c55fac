/*
 * Starts and stops the process-wide toolkit, first on scripted terminals that record each picture
 * shown, then on the program's own standard input and output. The tests check what a start sets up
 * (terminal, colour mode, default date), that direct output is shown at once, and that a missing
 * terminal matters only when a picture is due.
 */
#include "ui/toolkit.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/dates.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/scripted_terminal.h"
#include "ui/window.h"

namespace ui {
namespace {

// The toolkit and the monochrome flag outlive a test, so both are reset here, even after a failed
// ASSERT.
class ToolkitTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ui::StopToolkit();
    ui::SetMonochrome(false);
  }
};

TEST_F(ToolkitTest, GivesScreensTheTerminalAndItsColourMode) {
  ui::ScriptedTerminal mono(false);
  ui::StartToolkit(&mono);
  EXPECT_TRUE(ui::ToolkitStarted());
  EXPECT_EQ(&ui::ToolkitTerminal(), &mono);
  EXPECT_TRUE(ui::Monochrome());
  ui::StopToolkit();
  ui::ScriptedTerminal colour(true);
  ui::StartToolkit(&colour);
  EXPECT_FALSE(ui::Monochrome());
}

TEST_F(ToolkitTest, TakesTheDateDefaultsAtStart) {
  // A default far in the past, so the check passes only if the start replaces it.
  platform::SetDateDefaults(1990, 1);
  ui::ScriptedTerminal terminal;
  ui::StartToolkit(&terminal);
  const platform::Date today = platform::SystemDate();
  EXPECT_EQ(platform::DefaultDate(), (platform::Date{today.Year, today.Month, 1}));
}

TEST_F(ToolkitTest, DirectWritesAndClearScreenAreShown) {
  ui::ScriptedTerminal terminal;
  ui::StartToolkit(&terminal);
  ui::WriteScreenText(25, 13, "ALT-S", 0x74);
  ASSERT_EQ(terminal.Screens().size(), 1u);
  EXPECT_EQ(terminal.Last().RowText(25).substr(12, 5), "ALT-S");
  EXPECT_EQ(terminal.Last().At(25, 13).Attr, 0x74);
  ui::ClearScreen();
  ASSERT_EQ(terminal.Screens().size(), 2u);
  EXPECT_EQ(terminal.Last(), ui::Screen());
  // Of the two pictures shown, just one was forced.
  EXPECT_EQ(terminal.ForcedPresents(), 1);
}

TEST(HostTerminal, WithoutATerminalTheProgramSaysSoAndEnds) {
  // Nothing is opened before the first picture: the start and a clear screen pass quietly.
  const test_support::ChildResult child = test_support::RunInChild([] {
    // Makes standard input a non-terminal even when the tests run from one. Exit code 126 tells a
    // failed redirection from the expected 1.
    if (std::freopen("/dev/null", "r", stdin) == nullptr) std::_Exit(126);
    ui::StartToolkit();
    ui::ClearScreen();
    std::fputs("[started]", stdout);
    // Flushed now so that the marker reaches the parent however ShowScreen ends the process.
    std::fflush(stdout);
    ui::ShowScreen();
    std::fputs("[went on]", stdout);
  });
  EXPECT_EQ(child.ExitCode, 1);
  EXPECT_EQ(child.Stdout, "[started]");
  EXPECT_EQ(child.Stderr,
            "trzint: cannot show the screen: standard input and output must be a terminal\n");
}

TEST(HostTerminal, NoColourSettingMeansMonochrome) {
  test_support::ScopedEnvironment noColour("NO_COLOR", "1");
  ui::StartToolkit();
  EXPECT_TRUE(ui::Monochrome());
  // There is no fixture here, so the test does its own clean-up.
  ui::StopToolkit();
  ui::SetMonochrome(false);
}

}  // namespace
}  // namespace ui
