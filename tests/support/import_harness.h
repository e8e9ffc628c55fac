// The importer's run inside a benchmark process: the same start-up, database set-up, tables and
// RunImport that the program runs, with a terminal that shows nothing and the directories given
// their areas as the operator would give them on the main screen.
//
// The database is set up by the importer's own PrepareDatabase (network type and station from the
// configuration, the record buffer, ReestablishPosition, the creation of a missing database, the
// open by the configured open mode).
#pragma once
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "board/bbs_config.h"
#include "board/database.h"
#include "board/keys.h"
#include "board/tables.h"
#include "engine/engine.h"
#include "engine/status.h"
#include "importer/import_database.h"
#include "importer/import_run.h"
#include "importer/program.h"
#include "platform/heap.h"
#include "platform/host_file.h"
#include "tests/support/generated_board.h"
#include "ui/toolkit.h"

namespace bench {

inline void FailBench(const std::string& what) {
  std::fprintf(stderr, "bench: %s (engine code %d)\n", what.c_str(), engine::EngineError);
  std::exit(1);
}

struct ImportResult {
  double Seconds = 0;
  platform::FileCallCounts Calls;
  int64_t Presents = 0;
  int16_t PageBuffers = 0;
};

// The importer started in `board` (made the current folder for the session's lifetime), with its
// database open and its tables loaded, until the object goes.
class ImporterSession {
 public:
  // `poolBuffers` other than 0 starts the page pool with that many buffers instead of the count
  // the importer takes (its rule on the database's index file), to show what the pool size does.
  explicit ImporterSession(const fs::path& board, int poolBuffers = 0)
      : previous_(fs::current_path()) {
    static bool initialized = false;
    if (!initialized) engine::InitializeEngine();
    initialized = true;
    fs::current_path(board);
    ui::StartToolkit(&terminal_);
    board::ReadBbsConfig();
    if (poolBuffers == 0) {
      importer::StartFileEngine(board::BoardConfig());
    } else {
      engine::StartEngine(static_cast<int32_t>(platform::HeapFree() -
                                               int64_t{poolBuffers} * engine::kPageBufferBytes));
      if (!engine::EngineOk) FailBench("page pool not started");
    }
    importer::PrepareImportDatabase(board::BoardConfig());
    board::LoadAreaTable(board::TheAreaTable());
    board::LoadDirectoryTable(board::TheDirectoryTable());
    AssignAreas(board::TheDirectoryTable());
  }
  ImporterSession(const ImporterSession&) = delete;
  ImporterSession& operator=(const ImporterSession&) = delete;
  ~ImporterSession() {
    board::ReleaseAreaTable(board::TheAreaTable());
    board::ReleaseDirectoryTable(board::TheDirectoryTable());
    board::CloseFileDatabase();
    engine::StopEngine();
    board::ReleaseDatabaseSupport();
    ui::StopToolkit();
    fs::current_path(previous_);
  }

  // One import run over CDROM.DIR as it stands in the board's folder.
  ImportResult Import() {
    ImportResult result;
    const platform::FileCallCounts before = platform::CallCounts();
    const int64_t presentsBefore = terminal_.Presents();
    const auto start = std::chrono::steady_clock::now();
    importer::RunImport(board::BoardConfig(), board::TheAreaTable(), board::TheDirectoryTable());
    result.Seconds = SecondsSince(start);
    const platform::FileCallCounts after = platform::CallCounts();
    result.Calls.Reads = after.Reads - before.Reads;
    result.Calls.Writes = after.Writes - before.Writes;
    result.Calls.Syncs = after.Syncs - before.Syncs;
    result.Calls.Locks = after.Locks - before.Locks;
    result.Calls.Opens = after.Opens - before.Opens;
    result.Calls.Stats = after.Stats - before.Stats;
    result.Presents = terminal_.Presents() - presentsBefore;
    result.PageBuffers = engine::PageCount;
    return result;
  }

 private:
  fs::path previous_;
  NullTerminal terminal_;
};

}  // namespace bench
