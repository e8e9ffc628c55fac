#include "importer/program.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "board/bbs_config.h"
#include "board/database.h"
#include "board/tables.h"
#include "engine/dos_file.h"
#include "engine/engine.h"
#include "engine/status.h"
#include "importer/area_assignment.h"
#include "importer/import_database.h"
#include "importer/import_run.h"
#include "importer/log.h"
#include "importer/main_screen.h"
#include "platform/dos_names.h"
#include "platform/heap.h"
#include "platform/host_file.h"
#include "platform/host_info.h"
#include "platform/runtime.h"
#include "ui/toolkit.h"

namespace importer {

int32_t DefaultPageBuffers(uint64_t indexBytes, int64_t heapFree) {
  const uint64_t bySize = indexBytes / static_cast<uint64_t>(kIndexBytesPerPageBuffer);
  int64_t count = static_cast<int64_t>(std::min<uint64_t>(bySize, kMostDefaultPageBuffers));
  count = std::min(count, (heapFree - kHeapLeftByLargerPool) / engine::kPageBufferBytes);
  return static_cast<int32_t>(std::max<int64_t>(count, kDefaultPageBuffers));
}

uint64_t IndexFileBytes(const board::BbsConfig& config) {
  uint64_t length = 0;
  bool folderMissing = false;
  const std::string index = engine::NameKeyedFile(board::DatabaseName(config)).Index;
  if (platform::GetFileLength(index, length, folderMissing) != 0) return 0;
  return length;
}

int32_t PageBuffersWanted(const board::BbsConfig& config) {
  const std::optional<std::string> setting = platform::Setting(kPageBuffersSetting);
  if (!setting) return DefaultPageBuffers(IndexFileBytes(config), platform::HeapFree());
  const std::optional<int32_t> count = platform::ParseNumber(*setting);
  if (!count || *count < engine::kMinPageBuffers || *count > engine::kMaxPageBuffers) {
    WriteFatalLog(std::string(kPageBuffersSetting) +
                  " must be a count of page buffers from 8 to 32000: " + *setting);
  }
  return *count;
}

void StartFileEngine(const board::BbsConfig& config) {
  if (const std::string problem = platform::HeapSettingProblem(); !problem.empty()) {
    WriteFatalLog(problem);
  }
  // The pool leaves free what is beyond the buffers asked for. Free memory is at most the largest
  // 32-bit count (the heap says so), so the reserve fits; with less free than the buffers take it
  // is negative and the pool takes what it can.
  const int64_t reserve =
      platform::HeapFree() - int64_t{PageBuffersWanted(config)} * engine::kPageBufferBytes;
  engine::StartEngine(static_cast<int32_t>(reserve));
  if (engine::EngineOk) return;
  // The exit handlers run first, so that a screen that is up is put back before the line shows.
  platform::RunExitHandlers();
  std::fputs("Not Enough Memory\n", stdout);
  std::fflush(stdout);
  const std::optional<std::string> setting = platform::Setting(platform::kHeapSetting);
  WriteFatalLog("Not Enough Memory: fewer than " + NumberText(engine::kMinPageBuffers) +
                " page buffers fit in the memory budget of " +
                NumberText(platform::HeapFree() + platform::HeapInUse()) + " bytes (" +
                std::string(platform::kHeapSetting) +
                (setting ? "=" + *setting + ")" : " is not set: the default)"));
}

int RunProgram(const CdToImport& cd) {
  ui::StartToolkit();  // screen, keys, date defaults from today's date
  ui::ClearScreen();
  board::ReadBbsConfig();
  // A listing that is not there is told now, not after the operator has typed every area.
  UseListing(cd.Listing);
  CheckListing();
  StartFileEngine(board::BoardConfig());
  PrepareImportDatabase(board::BoardConfig());
  board::LoadAreaTable(board::TheAreaTable());
  board::LoadDirectoryTable(board::TheDirectoryTable(), cd.Directories);
  (void)OfferRememberedAreas(cd.Directories, board::TheAreaTable().AreaCount,
                             board::TheDirectoryTable());
  RunMainScreen(
      board::TheDirectoryTable(), board::TheAreaTable(),
      [&cd] {
        // Kept before the import starts: an import that fails keeps what was typed.
        std::string error;
        if (!SaveRememberedAreas(cd.Directories, board::TheDirectoryTable(), error))
          WriteLog(error);
        ShowImportSummary(
            RunImport(board::BoardConfig(), board::TheAreaTable(), board::TheDirectoryTable()));
      },
      [] {
        ShowDryRunPreview(
            RunDryRun(board::BoardConfig(), board::TheAreaTable(), board::TheDirectoryTable()),
            board::TheAreaTable());
      });
  board::ReleaseAreaTable(board::TheAreaTable());
  board::ReleaseDirectoryTable(board::TheDirectoryTable());
  ui::ClearScreen();
  board::CloseFileDatabase();
  engine::StopEngine();
  board::ReleaseDatabaseSupport();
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
