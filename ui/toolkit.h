// The window toolkit's start and its one screen: the screen model every window draws into and
// the terminal that shows it.
//
// StartToolkit takes the date defaults from the system date, makes signals set a flag, and gives
// the screens their terminal: the host's terminal through ncurses, or one that a test hands in.
// The host terminal is opened when the first picture is shown and restored on every way out of
// the program (an exit handler), so a run-time error before the screen exists is not hidden.
#pragma once
#include <cstdint>
#include <string_view>

#include "ui/screen.h"
#include "ui/terminal.h"

namespace ui {

// REQUIRES: not started, or stopped since. `given` (not owned) replaces the host terminal.
void StartToolkit(Terminal* given = nullptr);
// Restores the host terminal; the toolkit can be started again afterwards.
void StopToolkit();
bool ToolkitStarted();

// REQUIRES: ToolkitStarted().
Screen& ToolkitScreen();
Terminal& ToolkitTerminal();

// Every cell a space in light grey on black; shown at once when the terminal shows the screen.
void ClearScreen();
// Writes a text directly onto the screen, outside any window, and shows it.
void WriteScreenText(int row, int column, std::string_view cp437, uint8_t attr);
// Shows the screen model (see Terminal::Present).
void ShowScreen(bool force = false);

}  // namespace ui
