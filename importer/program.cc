#include "importer/program.h"

#include <cstdio>
#include <string>

#include "engine/engine.h"
#include "engine/status.h"
#include "importer/bbs_config.h"
#include "importer/database.h"
#include "importer/import_run.h"
#include "importer/main_screen.h"
#include "importer/tables.h"
#include "platform/dos_names.h"
#include "platform/heap.h"
#include "platform/runtime.h"
#include "ui/toolkit.h"

namespace importer {

void StartFileEngine() {
  // Free memory is at most the largest 32-bit count (the heap says so), so the reserve fits; with
  // less than the program's reserve free it is negative and the pool takes what it can.
  const int64_t reserve = platform::HeapFree() - kProgramReserveBytes;
  engine::StartEngine(static_cast<int32_t>(reserve));
  if (engine::EngineOk) return;
  // The exit handlers run first, so that a screen that is up is put back before the line shows.
  platform::RunExitHandlers();
  std::fputs("Not Enough Memory\n", stdout);
  platform::Exit(0);
}

int RunProgram() {
  ui::StartToolkit();  // screen, keys, date defaults from today's date
  ui::ClearScreen();
  ReadBbsConfig();
  StartFileEngine();
  PrepareDatabase(BoardConfig());
  LoadAreaTable(TheAreaTable());
  LoadDirectoryTable(TheDirectoryTable());
  RunMainScreen(TheDirectoryTable(), TheAreaTable(),
                [] { RunImport(BoardConfig(), TheAreaTable(), TheDirectoryTable()); });
  ReleaseAreaTable(TheAreaTable());
  ReleaseDirectoryTable(TheDirectoryTable());
  ui::ClearScreen();
  CloseFileDatabase();
  engine::StopEngine();
  ReleaseDatabaseSupport();
  // A signal ended the main screen: the same way out, with 128 + the signal's number.
  if (const int signal = platform::PendingSignal(); signal != 0) platform::ExitForSignal(signal);
  return 0;
}

void ShowDriveNotice() {
  const std::string notice = platform::TakeUnmappedDriveNotice();
  if (notice.empty()) return;
  std::fputs(("trzint: " + notice + "\n").c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace importer
