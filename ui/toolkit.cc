/*
 * Holds the one screen and the one terminal that the program's windows share. The terminal pointer
 * doubles as the started flag, so StartToolkit must set it before anything is shown.
 */
#include "ui/toolkit.h"

#include <memory>

#include "platform/dates.h"
#include "platform/runtime.h"
#include "ui/ncurses_terminal.h"
#include "ui/window.h"

namespace ui {
namespace {

Screen screen;
Terminal* terminal = nullptr;
std::unique_ptr<NcursesTerminal> hostTerminal;

}  // namespace

void StartToolkit(Terminal* given) {
  platform::InstallSignalFlags();
  platform::TakeDateDefaults();
  if (given != nullptr) {
    terminal = given;
  } else {
    hostTerminal = std::make_unique<NcursesTerminal>();
    terminal = hostTerminal.get();
  }
  // Comes after the terminal is chosen, since that terminal decides which attribute of each colour
  // pair is used.
  SetMonochrome(!terminal->HasColour());
  screen.Clear();
}

void StopToolkit() {
  if (hostTerminal) hostTerminal->Close();
  hostTerminal.reset();
  terminal = nullptr;
}

bool ToolkitStarted() { return terminal != nullptr; }

Screen& ToolkitScreen() { return screen; }

Terminal& ToolkitTerminal() { return *terminal; }

void ClearScreen() {
  screen.Clear();
  // Presenting would open a host terminal that is not open yet, so an inactive one is left alone.
  if (terminal != nullptr && terminal->Active()) terminal->Present(screen, true);
}

void WriteScreenText(int row, int column, std::string_view cp437, uint8_t attr) {
  screen.Write(row, column, cp437, attr);
  ShowScreen();
}

void ShowScreen(bool force) {
  if (terminal != nullptr) terminal->Present(screen, force);
}

}  // namespace ui
