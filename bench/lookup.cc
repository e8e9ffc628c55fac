// Look-ups of random names: a database of N files made by the importer's own run (network type 2,
// station 1), then opened by a reading station (station 2) that looks names up by key 1 without
// the write lock, each look-up inside the read bracket of the lock protocol (own slot lock, slot
// read, changes applied, slot unlock); against SQLite's SELECT by name on the same files. Nine of
// ten names are stored, one of ten is not. The stats column counts the checks that the three files
// are still at their names.
//
//   bench_lookup [--files=N] [--lookups=M]     (defaults 20000 and 100000)
#include <cstdio>
#include <string>
#include <vector>

#include "bench/sqlite_files.h"
#include "engine/keyed_file_open.h"
#include "engine/search.h"
#include "tests/support/generated_board.h"
#include "tests/support/import_harness.h"

namespace {

std::vector<std::string> RandomNames(int64_t files, int64_t lookups) {
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(lookups));
  for (int64_t i = 0; i < lookups; ++i) {
    const uint64_t x = bench::Scramble(static_cast<uint64_t>(i) + 77);
    // One in ten beyond the stored ones: a miss.
    const uint64_t line = x % 10 == 0 ? static_cast<uint64_t>(files) + x % 1000
                                      : (x >> 8) % static_cast<uint64_t>(files);
    names.push_back(bench::BenchFileName(line));
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t files = bench::NumberArgument(argc, argv, "files", 20000);
  const int64_t lookups = bench::NumberArgument(argc, argv, "lookups", 100000);
  const std::vector<std::string> names = RandomNames(files, lookups);

  bench::ScratchFolder folder("trz-bench-lookup");
  const bench::BoardSettings writerStation = {2, 0, 1};
  bench::LayOutBoard(folder.Path(), writerStation, 0, static_cast<uint64_t>(files));
  {
    bench::ImporterSession writer(folder.Path());
    writer.Import();
  }
  bench::BoardSettings readerStation = writerStation;
  readerStation.Station = 2;
  bench::ChangeBoardSettings(folder.Path(), readerStation);
  double trzSeconds = 0, placeSeconds = 0;
  int64_t trzFound = 0;
  platform::FileCallCounts calls;
  {
    bench::ImporterSession reader(folder.Path());
    engine::KeyedFile& database = *importer::FileDatabase();
    const platform::FileCallCounts before = platform::CallCounts();
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& name : names) {
      int32_t record = 0;
      engine::LookupKey(database, 1, record, importer::NameKey(name).View());
      if (engine::EngineOk) {
        ++trzFound;
      } else if (engine::EngineError != engine::kKeyNotFound) {
        bench::FailBench("look-up failed");
      }
    }
    trzSeconds = bench::SecondsSince(start);
    const platform::FileCallCounts after = platform::CallCounts();
    calls.Reads = after.Reads - before.Reads;
    calls.Locks = after.Locks - before.Locks;
    calls.Stats = after.Stats - before.Stats;
    // The check that the three files are still those at their names, which a reading station's
    // look-up makes when the last one is more than kFilesCheckIntervalMicroseconds old.
    const auto checkStart = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < lookups; ++i) {
      if (!engine::FilesStillInPlace(database)) bench::FailBench("place check failed");
    }
    placeSeconds = bench::SecondsSince(checkStart);
  }

  bench::ScratchFolder sqliteFolder("trz-bench-lookup-sqlite");
  bench::LayOutBoard(sqliteFolder.Path(), {}, 0, static_cast<uint64_t>(files));
  bench::SqliteFiles store((sqliteFolder.Path() / "DB" / "allfiles.sqlite").string(),
                           bench::SqliteJournal::kRollbackSyncOff);
  bench::ImportIntoSqlite(sqliteFolder.Path(), store);
  int64_t sqliteFound = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& name : names) sqliteFound += store.Lookup(name) ? 1 : 0;
  const double sqliteSeconds = bench::SecondsSince(start);
  if (sqliteFound != trzFound) {
    std::fprintf(stderr, "bench: found %lld against %lld\n", static_cast<long long>(trzFound),
                 static_cast<long long>(sqliteFound));
    return 1;
  }

  const double n = static_cast<double>(lookups);
  std::printf("%lld look-ups of random names (%lld found) in a database of %lld files\n\n",
              static_cast<long long>(lookups), static_cast<long long>(trzFound),
              static_cast<long long>(files));
  std::printf("| %-40s | %11s | %7s | %5s | %5s | %5s |\n", "variant", "look-ups/s", "us each",
              "reads", "locks", "stats");
  std::printf(
      "|------------------------------------------|-------------|---------|-------|-------|-------|"
      "\n");
  std::printf("| %-40s | %11.0f | %7.2f | %5.1f | %5.1f | %5.3f |\n",
              "trzint LookupKey, reading station 2", n / trzSeconds, trzSeconds * 1e6 / n,
              calls.Reads / n, calls.Locks / n, calls.Stats / n);
  std::printf("| %-40s | %11.0f | %7.2f |     - |     - |     - |\n", "SQLite SELECT by name",
              n / sqliteSeconds, sqliteSeconds * 1e6 / n);
  std::printf("\ntrzint look-ups: %.2f x SQLite\n", sqliteSeconds / trzSeconds);
  std::printf(
      "files-in-place check: %.2f us each; %llu stats in the look-ups, one check per %lld us"
      " at most\n",
      placeSeconds * 1e6 / n, static_cast<unsigned long long>(calls.Stats),
      static_cast<long long>(engine::kFilesCheckIntervalMicroseconds));
  return 0;
}
