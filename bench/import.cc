// Import speed: N generated listing lines imported into a fresh database by the importer's own
// run (record built, AddFile under the write lock, placeholder created), in single-user and in
// network mode (type 2, station 1), open modes 0 and 2; and the same work with SQLite as the
// store, one transaction per file, with a rollback journal and synchronous=OFF and with WAL and
// synchronous=NORMAL. Everything in one run, so that the ratios compare like with like.
//
//   bench_import [--files=N]      (default 20000)
//
// Single-user operation in open mode 2 forces the journal to disk before every change (dozens of
// syncs per file); it imports N / 10 files, so that the run stays short. Rates are per file.
//
// Prints one line per variant (files/s, microseconds per file, host calls per file) and the
// ratios of the importer's variants to SQLite's.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/sqlite_files.h"
#include "tests/support/generated_board.h"
#include "tests/support/import_harness.h"

namespace {

struct Row {
  std::string Name;
  double FilesPerSecond = 0;
  double MicrosPerFile = 0;
  bool HasCalls = false;
  platform::FileCallCounts Calls;
  int64_t Files = 0;
};

Row RunImporter(const std::string& name, const bench::BoardSettings& settings, int64_t files) {
  bench::ScratchFolder folder("trz-bench-import");
  bench::LayOutBoard(folder.Path(), settings, 0, static_cast<uint64_t>(files));
  bench::ImportResult result;
  {
    bench::ImporterSession session(folder.Path());
    result = session.Import();
  }
  if (std::getenv("TRZ_BENCH_VERBOSE") != nullptr) {
    std::fprintf(stderr, "%s: %d page buffers, %lld presents\n", name.c_str(), result.PageBuffers,
                 static_cast<long long>(result.Presents));
  }
  Row row{name, files / result.Seconds, result.Seconds * 1e6 / files, true, result.Calls, files};
  return row;
}

Row RunSqlite(const std::string& name, bench::SqliteJournal journal, int64_t files) {
  bench::ScratchFolder folder("trz-bench-sqlite");
  bench::LayOutBoard(folder.Path(), {}, 0, static_cast<uint64_t>(files));
  bench::SqliteFiles store((folder.Path() / "DB" / "allfiles.sqlite").string(), journal);
  const auto start = std::chrono::steady_clock::now();
  const int64_t added = bench::ImportIntoSqlite(folder.Path(), store);
  const double seconds = bench::SecondsSince(start);
  if (added != files) std::fprintf(stderr, "bench: sqlite added %lld\n", (long long)added);
  return Row{name, files / seconds, seconds * 1e6 / files, false, {}, files};
}

const bench::BoardSettings kImporterVariants[] = {{0, 0, 1}, {2, 0, 1}, {0, 2, 1}, {2, 2, 1}};
const bench::SqliteJournal kSqliteVariants[] = {bench::SqliteJournal::kRollbackSyncOff,
                                                bench::SqliteJournal::kWalSyncNormal};

void PrintRow(const Row& row) {
  std::printf("| %-37s | %9.0f | %8.1f |", row.Name.c_str(), row.FilesPerSecond, row.MicrosPerFile);
  if (row.HasCalls) {
    const double n = static_cast<double>(row.Files);
    std::printf(" %5.1f | %6.1f | %5.2f | %5.1f |\n", row.Calls.Reads / n, row.Calls.Writes / n,
                row.Calls.Syncs / n, row.Calls.Locks / n);
  } else {
    std::printf("     - |      - |     - |     - |\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t files = bench::NumberArgument(argc, argv, "files", 20000);
  // --only=K runs variant K alone (1 to 6), for strace and perf.
  const int64_t only = bench::NumberArgument(argc, argv, "only", 0);
  if (only != 0) {
    const Row row = only <= 4 ? RunImporter("trzint", kImporterVariants[only - 1], files)
                              : RunSqlite("SQLite", kSqliteVariants[only - 5], files);
    PrintRow(row);
    return 0;
  }
  std::vector<Row> rows;
  rows.push_back(RunImporter("trzint single-user, open mode 0", kImporterVariants[0], files));
  rows.push_back(RunImporter("trzint network 2/1, open mode 0", kImporterVariants[1], files));
  rows.push_back(RunImporter("trzint single-user, open mode 2 (*)", kImporterVariants[2],
                             std::max<int64_t>(files / 10, 1)));
  rows.push_back(RunImporter("trzint network 2/1, open mode 2", kImporterVariants[3], files));
  rows.push_back(RunSqlite("SQLite rollback, synchronous=OFF", kSqliteVariants[0], files));
  rows.push_back(RunSqlite("SQLite WAL, synchronous=NORMAL", kSqliteVariants[1], files));

  std::printf(
      "Import of %lld generated listing lines into a fresh database, placeholders "
      "created\n\n",
      static_cast<long long>(files));
  std::printf("| %-37s | %9s | %8s | %5s | %6s | %5s | %5s |\n", "variant", "files/s", "us/file",
              "reads", "writes", "syncs", "locks");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(39, '-').c_str(),
              std::string(11, '-').c_str(), std::string(10, '-').c_str(),
              std::string(7, '-').c_str(), std::string(8, '-').c_str(), std::string(7, '-').c_str(),
              std::string(7, '-').c_str());
  for (const Row& row : rows) PrintRow(row);
  std::printf(
      "\n(reads, writes, syncs, locks: host calls of the file layer per file; (*) %lld files)\n\n",
      static_cast<long long>(rows[2].Files));
  const Row& sqliteOff = rows[4];
  const Row& sqliteWal = rows[5];
  for (size_t i = 0; i < 4; ++i) {
    std::printf("%-37s  %5.2f x SQLite rollback/OFF   %5.2f x SQLite WAL/NORMAL\n",
                rows[i].Name.c_str(), rows[i].FilesPerSecond / sqliteOff.FilesPerSecond,
                rows[i].FilesPerSecond / sqliteWal.FilesPerSecond);
  }
  return 0;
}
