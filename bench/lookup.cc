// Look-ups of random names: a database of N files made by the importer's own run (network type 2,
// station 1), then opened by a reading station (station 2) that looks names up by key 1 without
// the write lock, each look-up inside the read bracket of the lock protocol (own slot lock, slot
// read, changes applied, slot unlock); against SQLite's SELECT by name on the same files. Nine of
// ten names are stored, one of ten is not. The stats column counts the checks that the three files
// are still at their names.
//
//   bench_lookup [--files=N] [--lookups=M] [--runs=R]     (defaults 20000, 100000 and 5)
//
// Each run looks every name up on both sides, the importer's first; the median run of each side
// is shown.
#include <algorithm>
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

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t files = bench::NumberArgument(argc, argv, "files", 20000);
  const int64_t lookups = bench::NumberArgument(argc, argv, "lookups", 100000);
  const int64_t runs = std::max<int64_t>(1, bench::NumberArgument(argc, argv, "runs", 5));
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
  bench::ScratchFolder sqliteFolder("trz-bench-lookup-sqlite");
  bench::LayOutBoard(sqliteFolder.Path(), {}, 0, static_cast<uint64_t>(files));
  bench::SqliteFiles store((sqliteFolder.Path() / "DB" / "allfiles.sqlite").string(),
                           bench::SqliteJournal::kRollbackSyncOff);
  bench::ImportIntoSqlite(sqliteFolder.Path(), store);

  std::vector<double> trzRuns, sqliteRuns;
  double placeSeconds = 0;
  int64_t trzFound = 0, sqliteFound = 0;
  platform::FileCallCounts calls;
  {
    bench::ImporterSession reader(folder.Path());
    engine::KeyedFile& database = *board::FileDatabase();
    for (int64_t run = 0; run < runs; ++run) {
      trzFound = 0;
      const platform::FileCallCounts before = platform::CallCounts();
      const auto start = std::chrono::steady_clock::now();
      for (const std::string& name : names) {
        int32_t record = 0;
        engine::LookupKey(database, 1, record, board::NameKey(name).View());
        if (engine::EngineOk) {
          ++trzFound;
        } else if (engine::EngineError != engine::kKeyNotFound) {
          bench::FailBench("look-up failed");
        }
      }
      trzRuns.push_back(bench::SecondsSince(start));
      const platform::FileCallCounts after = platform::CallCounts();
      calls.Reads += after.Reads - before.Reads;
      calls.Locks += after.Locks - before.Locks;
      calls.Stats += after.Stats - before.Stats;

      sqliteFound = 0;
      const auto sqliteStart = std::chrono::steady_clock::now();
      for (const std::string& name : names) sqliteFound += store.Lookup(name) ? 1 : 0;
      sqliteRuns.push_back(bench::SecondsSince(sqliteStart));
      if (sqliteFound != trzFound) {
        std::fprintf(stderr, "bench: found %lld against %lld\n", static_cast<long long>(trzFound),
                     static_cast<long long>(sqliteFound));
        return 1;
      }
    }
    // The check that the three files are still those at their names, which a reading station's
    // look-up makes when the last one is more than kFilesCheckIntervalMicroseconds old.
    const auto checkStart = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < lookups; ++i) {
      if (!engine::FilesStillInPlace(database)) bench::FailBench("place check failed");
    }
    placeSeconds = bench::SecondsSince(checkStart);
  }
  const double trzSeconds = Median(trzRuns), sqliteSeconds = Median(sqliteRuns);

  const double n = static_cast<double>(lookups);
  // The host calls are those of every run, per look-up.
  const double counted = n * static_cast<double>(runs);
  std::printf(
      "%lld look-ups of random names (%lld found) in a database of %lld files; median of %lld"
      " runs, the two sides' runs interleaved\n\n",
      static_cast<long long>(lookups), static_cast<long long>(trzFound),
      static_cast<long long>(files), static_cast<long long>(runs));
  std::printf("| %-40s | %11s | %7s | %5s | %5s | %5s |\n", "variant", "look-ups/s", "us each",
              "reads", "locks", "stats");
  std::printf(
      "|------------------------------------------|-------------|---------|-------|-------|-------|"
      "\n");
  std::printf(
      "| %-40s | %11.0f | %7.2f | %5.1f | %5.1f | %5.3f |\n", "trzint LookupKey, reading station 2",
      n / trzSeconds, trzSeconds * 1e6 / n, static_cast<double>(calls.Reads) / counted,
      static_cast<double>(calls.Locks) / counted, static_cast<double>(calls.Stats) / counted);
  std::printf("| %-40s | %11.0f | %7.2f |     - |     - |     - |\n", "SQLite SELECT by name",
              n / sqliteSeconds, sqliteSeconds * 1e6 / n);
  std::printf("\ntrzint look-ups: %.2f x SQLite\n", sqliteSeconds / trzSeconds);
  std::printf(
      "files-in-place check: %.2f us each; %.0f stats in the look-ups of a run, one check per"
      " %lld us at most\n",
      placeSeconds * 1e6 / n, static_cast<double>(calls.Stats) / static_cast<double>(runs),
      static_cast<long long>(engine::kFilesCheckIntervalMicroseconds));
  return 0;
}
