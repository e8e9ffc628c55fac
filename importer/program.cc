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
#include "importer/import_database.h"
#include "importer/import_run.h"
#include "importer/log.h"
#include "importer/main_screen.h"
#include "platform/dos_names.h"
#include "platform/heap.h"
#include "platform/host_file.h"
#include "platform/host_info.h"
#include "platform/runtime.h"
#include "platform/version.h"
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
  platform::Exit(platform::kExitFailure);
}

namespace {

constexpr std::string_view kUsage = "Usage: trzint [--help | --version]\n";
constexpr std::string_view kHelp =
    "Loads the file listing CDROM.DIR of a CD-ROM into the board's file database.\n"
    "Run it in the board's folder, beside MAKETARR.DAT, FILEAREA.DAT, DIR.TXT and CDROM.DIR.\n"
    "Give each CD directory a file area (Alt-P picks one), start the import with Alt-S,\n"
    "leave with Esc. Problems are written to TRZINT30.LOG in the same folder.\n"
    "On a network the import shares the database with the board from its first file: it holds\n"
    "the write lock at most 4 % of the time, split between trzint and trzint-db programs that\n"
    "work on it at once. TRZINT_LOCK_SHARE sets the share (0.5 to 100 per cent, gentle, auto\n"
    "to share only while other stations are seen, or fast for full speed while the board is\n"
    "down).\n"
    "\n"
    "  --help     show this text and end\n"
    "  --version  show the version and end\n";

}  // namespace

std::optional<int> AnswerCommandLine(std::span<const char* const> arguments) {
  if (arguments.empty()) return std::nullopt;
  const std::string_view first = arguments[0];
  if (arguments.size() == 1 && first == "--help") {
    std::fputs((std::string(kUsage) + std::string(kHelp)).c_str(), stdout);
    return 0;
  }
  if (arguments.size() == 1 && first == "--version") {
    std::fputs(("trzint " + std::string(platform::kVersion) + "\n").c_str(), stdout);
    return 0;
  }
  std::fputs(("trzint: unexpected argument \"" + std::string(first) + "\"\n" + std::string(kUsage) +
              "Try 'trzint --help' for more.\n")
                 .c_str(),
             stderr);
  return kUsageExitCode;
}

int RunProgram() {
  ui::StartToolkit();  // screen, keys, date defaults from today's date
  ui::ClearScreen();
  board::ReadBbsConfig();
  // A listing that is not there is told now, not after the operator has typed every area.
  CheckListing();
  StartFileEngine(board::BoardConfig());
  PrepareImportDatabase(board::BoardConfig());
  board::LoadAreaTable(board::TheAreaTable());
  board::LoadDirectoryTable(board::TheDirectoryTable());
  RunMainScreen(board::TheDirectoryTable(), board::TheAreaTable(), [] {
    ShowImportSummary(
        RunImport(board::BoardConfig(), board::TheAreaTable(), board::TheDirectoryTable()));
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
