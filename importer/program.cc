#include "importer/program.h"

#include <cstdio>

#include "engine/engine.h"
#include "engine/status.h"
#include "importer/bbs_config.h"
#include "platform/heap.h"
#include "platform/runtime.h"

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
  // Step: set up the window toolkit (screen, keys, date defaults from today's date).
  // Step: clear the screen.
  ReadBbsConfig();
  StartFileEngine();
  // Step: PrepareDatabase (network, record buffer, open or create ALLFILES).
  // Step: LoadAreaTable.
  // Step: LoadDirectoryTable.
  // Step: RunMainScreen, until the operator leaves it.
  // Step: release the area table and the directory table.
  // Step: clear the screen.
  // Step: CloseFileDatabase.
  engine::StopEngine();
  // Step: ReleaseDatabaseSupport (record buffer, network).
  return 0;
}

}  // namespace importer
