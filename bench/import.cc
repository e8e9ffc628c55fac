// Import speed: N generated listing lines imported into a fresh database by the importer's own
// run (record built, AddFile under the write lock, placeholder created), in single-user and in
// network mode (type 2, station 1), open modes 0, 1 and 2; and the same work with SQLite as the
// store, one transaction per file, with a rollback journal and synchronous=OFF, with WAL and
// synchronous=NORMAL, and with a rollback journal and synchronous=FULL. Both sides read the
// listing, build the record and create the placeholder through the same code (one
// platform::NewFileFolder per area, one exclusive create per new file); only the store differs.
// Every variant runs --runs times, the runs of the variants interleaved, and the median of each
// is shown, so that the ratios compare like with like.
//
//   bench_import [--files=N] [--durable-files=D] [--runs=R] [--durable-runs=S]
//                (defaults 100000, 1000, 3, 5)
//
// The variants that force writes to disk (single-user open modes 1 and 2, and SQLite
// synchronous=FULL) import D files each, because a forced write costs milliseconds; their ratios
// are taken between themselves. Mode 1 forces the data file with its modified byte at the first
// change of each file and the data and index files before the byte is cleared, so that a cut
// database is sound or refused; it keeps no journal, so it is no durable mode. Rates are per file.
// Single-user open modes 1 and 2 commit groups of files (one write lock, one round of forced
// writes a group); the bench counts the files per group from outside, by the write locks taken, and
// two more SQLite synchronous=FULL variants commit a transaction per group of as many files (those
// of the same round's import), and single-user open mode 0 imports the same D files beside them.
// They run S times, interleaved among themselves after the others: a forced write waits for
// whatever else the disk is doing, so none of them may follow a run that left 100 000 files to
// write back or to delete while another follows one that left a thousand.
//
// Before each timed run the board just laid out, and whatever the previous run left, is made
// durable (syncfs), so that no run pays for the write-back of another.
//
// The import compares stores: every importer variant runs with TRZINT_LOCK_SHARE=fast, so that a
// network row never pauses for the board's nodes (bench_lock_share measures what the share does).
//
// Prints one line per variant (files/s, microseconds per file, host calls per file) and the
// ratios of the importer's variants to SQLite's; then, for the network rows, the ratio to SQLite
// and the time under the write lock per file.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench/sqlite_files.h"
#include "board/lock_share.h"
#include "engine/lock/dialog.h"
#include "engine/lock/lock_driver.h"
#include "platform/host_file.h"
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
  // Files per commit: for the importer measured from outside, by the write locks it took (each
  // checks that the database's three files are still in place, three stats); for SQLite the
  // files of one transaction.
  double GroupFiles = 1;
  double HeldMicrosPerFile = 0;  // under the write lock (only where a lock driver is called)
  platform::FileCallCounts CallsUnderLock{};  // of all files
};

constexpr double kStatsPerLock = 3;

// The time the importer holds the write lock, measured from outside the product at the lock
// driver: from the gate lock granted (the write lock's first region) to its release (its last).
// Installed over the driver the open selected, for one import; a station without a network calls
// no driver and counts nothing.
class HoldTimer {
 public:
  HoldTimer() : inner_(engine::lock::ActiveDriver) {
    self_ = this;
    engine::lock::ActiveDriver.LockRegion = [](int32_t offset, int32_t length, int handle) {
      const bool locked = self_->inner_.LockRegion(offset, length, handle);
      if (locked && IsGate(offset, length)) {
        self_->since_ = std::chrono::steady_clock::now();
        self_->callsSince_ = platform::CallCounts();
      }
      return locked;
    };
    engine::lock::ActiveDriver.UnlockRegion = [](int32_t offset, int32_t length, int handle) {
      if (IsGate(offset, length)) {
        self_->held_ += std::chrono::steady_clock::now() - self_->since_;
        ++self_->holds_;
        const platform::FileCallCounts& now = platform::CallCounts();
        self_->under_.Reads += now.Reads - self_->callsSince_.Reads;
        self_->under_.Writes += now.Writes - self_->callsSince_.Writes;
        self_->under_.Locks += now.Locks - self_->callsSince_.Locks;
        self_->under_.Stats += now.Stats - self_->callsSince_.Stats;
      }
      return self_->inner_.UnlockRegion(offset, length, handle);
    };
  }
  HoldTimer(const HoldTimer&) = delete;
  HoldTimer& operator=(const HoldTimer&) = delete;
  ~HoldTimer() {
    engine::lock::ActiveDriver = inner_;
    self_ = nullptr;
  }
  double HeldMicroseconds() const {
    return std::chrono::duration<double, std::micro>(held_).count();
  }
  int64_t Holds() const { return holds_; }
  // Host calls of the file layer made under the write lock (the gate's release not among them).
  const platform::FileCallCounts& CallsUnder() const { return under_; }

 private:
  static bool IsGate(int32_t offset, int32_t length) {
    return offset == engine::lock::kGateOffset && length == engine::lock::kGateLength;
  }
  static inline HoldTimer* self_ = nullptr;
  engine::lock::LockDriver inner_;
  std::chrono::steady_clock::time_point since_;
  std::chrono::steady_clock::duration held_{};
  int64_t holds_ = 0;
  platform::FileCallCounts callsSince_;
  platform::FileCallCounts under_;
};

Row RunImporter(const std::string& name, const bench::BoardSettings& settings, int64_t files) {
  bench::ScratchFolder folder("trz-bench-import");
  bench::LayOutBoard(folder.Path(), settings, 0, static_cast<uint64_t>(files));
  bench::SettleFileSystem(folder.Path());
  bench::ImportResult result;
  double heldMicroseconds = 0;
  platform::FileCallCounts callsUnderLock;
  {
    bench::ImporterSession session(folder.Path());
    const HoldTimer holds;
    result = session.Import();
    heldMicroseconds = holds.HeldMicroseconds();
    callsUnderLock = holds.CallsUnder();
  }
  if (std::getenv("TRZ_BENCH_VERBOSE") != nullptr) {
    std::fprintf(stderr, "%s: %d page buffers, %lld presents\n", name.c_str(), result.PageBuffers,
                 static_cast<long long>(result.Presents));
  }
  Row row{name, files / result.Seconds, result.Seconds * 1e6 / files, true, result.Calls, files};
  const double locks = static_cast<double>(result.Calls.Stats) / kStatsPerLock;
  row.GroupFiles = locks > 0 ? static_cast<double>(files) / locks : 1;
  row.HeldMicrosPerFile = heldMicroseconds / static_cast<double>(files);
  row.CallsUnderLock = callsUnderLock;
  return row;
}

Row RunSqlite(const std::string& name, bench::SqliteJournal journal, int64_t files,
              int64_t groupFiles) {
  bench::ScratchFolder folder("trz-bench-sqlite");
  bench::LayOutBoard(folder.Path(), {}, 0, static_cast<uint64_t>(files));
  bench::SqliteFiles store((folder.Path() / "DB" / "allfiles.sqlite").string(), journal);
  store.SetGroupFiles(groupFiles);
  bench::SettleFileSystem(folder.Path());
  const auto start = std::chrono::steady_clock::now();
  const int64_t added = bench::ImportIntoSqlite(folder.Path(), store);
  const double seconds = bench::SecondsSince(start);
  if (added != files) std::fprintf(stderr, "bench: sqlite added %lld\n", (long long)added);
  Row row{name, files / seconds, seconds * 1e6 / files, false, {}, files};
  row.GroupFiles = static_cast<double>(groupFiles);
  return row;
}

struct Variant {
  const char* Name;
  bool Importer;
  bench::BoardSettings Settings;
  bench::SqliteJournal Journal;
  bool Durable;  // forces writes to disk, or is compared with those that do: --durable-files files
  // SQLite: the importer's variant whose files per commit (in the same round) it takes for its
  // transactions; -1: a transaction per file.
  int GroupedLike = -1;
};

enum VariantIndex {
  kSingle0,
  kNetwork0,
  kSingle2,
  kNetwork2,
  kSqliteOff,
  kSqliteWal,
  kSqliteFull,
  // Added after the others so that --only keeps its numbers.
  kSingle1,
  kNetwork1,
  kSingle0Durable,
  kSqliteFullGrouped2,
  kSqliteFullGrouped1,
  kVariantCount
};

const Variant kVariants[kVariantCount] = {
    {"trzint single-user, open mode 0", true, {0, 0, 1}, {}, false},
    {"trzint network 2/1, open mode 0", true, {2, 0, 1}, {}, false},
    {"trzint single-user, open mode 2 (*)", true, {0, 2, 1}, {}, true},
    {"trzint network 2/1, open mode 2", true, {2, 2, 1}, {}, false},
    {"SQLite rollback, synchronous=OFF", false, {}, bench::SqliteJournal::kRollbackSyncOff, false},
    {"SQLite WAL, synchronous=NORMAL", false, {}, bench::SqliteJournal::kWalSyncNormal, false},
    {"SQLite rollback, synchronous=FULL (*)",
     false,
     {},
     bench::SqliteJournal::kRollbackSyncFull,
     true},
    {"trzint single-user, open mode 1 (*)", true, {0, 1, 1}, {}, true},
    {"trzint network 2/1, open mode 1", true, {2, 1, 1}, {}, false},
    {"trzint single-user, open mode 0 (*)", true, {0, 0, 1}, {}, true},
    {"SQLite FULL, groups of mode 2 (*)",
     false,
     {},
     bench::SqliteJournal::kRollbackSyncFull,
     true,
     kSingle2},
    {"SQLite FULL, groups of mode 1 (*)",
     false,
     {},
     bench::SqliteJournal::kRollbackSyncFull,
     true,
     kSingle1},
};

// The order of the table: the importer's rows by open mode, then SQLite's.
const VariantIndex kShown[kVariantCount] = {kSingle0,
                                            kNetwork0,
                                            kSingle1,
                                            kNetwork1,
                                            kSingle2,
                                            kNetwork2,
                                            kSqliteOff,
                                            kSqliteWal,
                                            kSqliteFull,
                                            kSingle0Durable,
                                            kSqliteFullGrouped2,
                                            kSqliteFullGrouped1};

// `groupFiles`: the files per commit of the importer's variant that a grouped SQLite variant
// follows, rounded (at least 1).
Row Run(const Variant& v, int64_t files, double groupFiles = 1) {
  if (v.Importer) return RunImporter(v.Name, v.Settings, files);
  const auto group =
      v.GroupedLike < 0 ? int64_t{1} : std::max<int64_t>(1, std::llround(groupFiles));
  return RunSqlite(v.Name, v.Journal, files, group);
}

// The run of median speed (host calls are the same in every run).
Row Median(std::vector<Row> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const Row& a, const Row& b) { return a.FilesPerSecond < b.FilesPerSecond; });
  return runs[runs.size() / 2];
}

void PrintRow(const Row& row) {
  std::printf("| %-37s | %9.0f | %8.1f | %7.1f |", row.Name.c_str(), row.FilesPerSecond,
              row.MicrosPerFile, row.GroupFiles);
  if (row.HasCalls) {
    const double n = static_cast<double>(row.Files);
    std::printf(" %5.1f | %6.1f | %5.2f | %5.1f | %5.1f |", row.Calls.Reads / n,
                row.Calls.Writes / n, row.Calls.Syncs / n, row.Calls.Locks / n,
                row.Calls.Stats / n);
  } else {
    std::printf("     - |      - |     - |     - |     - |");
  }
  if (row.HeldMicrosPerFile > 0) {
    std::printf(" %7.1f |\n", row.HeldMicrosPerFile);
  } else {
    std::printf("       - |\n");
  }
}

void PrintRatio(const Row& row, const Row& base) {
  std::printf("%-37s  %5.2f x %s\n", row.Name.c_str(), row.FilesPerSecond / base.FilesPerSecond,
              base.Name.c_str());
}

}  // namespace

// The hold on a network: the network rows against SQLite, the time under the write lock per file
// and its part of the file's time, and the lock calls per file. Beside a board node the share
// makes the import's speed: the share of the time divided by the hold (bench_lock_share).
void PrintHolds(const std::vector<Row>& rows) {
  const Row& sqlite = rows[kSqliteOff];
  std::printf("\nOn a network, one write lock per file (the network rows run with %s=fast):\n\n",
              board::kLockShareSetting);
  std::printf("| %-31s | %8s | %7s | %6s | %5s | %6s | %5s | %5s |\n", "variant", "x SQLite",
              "us held", "% held", "reads", "writes", "locks", "stats");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(33, '-').c_str(),
              std::string(10, '-').c_str(), std::string(9, '-').c_str(),
              std::string(8, '-').c_str(), std::string(7, '-').c_str(), std::string(8, '-').c_str(),
              std::string(7, '-').c_str(), std::string(7, '-').c_str());
  for (const int i : {kNetwork0, kNetwork1, kNetwork2}) {
    const Row& row = rows[static_cast<size_t>(i)];
    const double n = static_cast<double>(row.Files);
    const platform::FileCallCounts& under = row.CallsUnderLock;
    std::printf("| %-31s | %8.2f | %7.1f | %6.1f | %5.1f | %6.1f | %5.1f | %5.1f |\n",
                row.Name.c_str(), row.FilesPerSecond / sqlite.FilesPerSecond, row.HeldMicrosPerFile,
                100 * row.HeldMicrosPerFile / row.MicrosPerFile, under.Reads / n, under.Writes / n,
                under.Locks / n, under.Stats / n);
  }
  std::printf(
      "\n(x SQLite: files/s against %s, a transaction per file; us held: microseconds per file "
      "under the write lock, from the gate lock granted to its release; %% held: their part of "
      "the file's time; reads, writes, locks, stats: host calls per file under the lock, the "
      "table lock's release among them)\n",
      sqlite.Name.c_str());
}

int main(int argc, char** argv) {
  // The store against SQLite: the network rows never pause for the board's nodes (what the share
  // does beside a node is bench_lock_share's).
  setenv(board::kLockShareSetting, "fast", 1);
  const int64_t files = bench::NumberArgument(argc, argv, "files", 100000);
  const int64_t durableFiles = bench::NumberArgument(argc, argv, "durable-files", 1000);
  const int runs =
      static_cast<int>(std::max<int64_t>(bench::NumberArgument(argc, argv, "runs", 3), 1));
  const auto count = [&](const Variant& v) { return v.Durable ? durableFiles : files; };
  // --only=K runs variant K alone once (1 to 12, in the order of kVariants), for strace and perf.
  const int64_t only = bench::NumberArgument(argc, argv, "only", 0);
  if (only >= 1 && only <= kVariantCount) {
    const Variant& v = kVariants[only - 1];
    PrintRow(Run(v, count(v)));  // a grouped SQLite variant alone: a transaction per file
    return 0;
  }
  const int durableRuns =
      static_cast<int>(std::max<int64_t>(bench::NumberArgument(argc, argv, "durable-runs", 5), 1));
  std::vector<std::vector<Row>> measured(kVariantCount);
  for (const bool durable : {false, true}) {
    const int rounds = durable ? durableRuns : runs;
    for (int r = 0; r < rounds; ++r) {
      for (int i = 0; i < kVariantCount; ++i) {
        if (kVariants[i].Durable != durable) continue;
        const int like = kVariants[i].GroupedLike;
        const double groupFiles =
            like < 0 ? 1 : measured[static_cast<size_t>(like)].back().GroupFiles;
        measured[static_cast<size_t>(i)].push_back(
            Run(kVariants[i], count(kVariants[i]), groupFiles));
      }
      std::fprintf(stderr, "bench_import: %s run %d of %d done\n", durable ? "durable" : "plain",
                   r + 1, rounds);
    }
  }
  std::vector<Row> rows;
  for (const std::vector<Row>& m : measured) rows.push_back(Median(m));

  std::printf(
      "Import of %lld generated listing lines into a fresh database, placeholders created; "
      "median of %d runs (of %d for the rows marked (*))\n\n",
      static_cast<long long>(files), runs, durableRuns);
  std::printf("| %-37s | %9s | %8s | %7s | %5s | %6s | %5s | %5s | %5s | %7s |\n", "variant",
              "files/s", "us/file", "f/group", "reads", "writes", "syncs", "locks", "stats",
              "us held");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(39, '-').c_str(),
              std::string(11, '-').c_str(), std::string(10, '-').c_str(),
              std::string(9, '-').c_str(), std::string(7, '-').c_str(), std::string(8, '-').c_str(),
              std::string(7, '-').c_str(), std::string(7, '-').c_str(), std::string(7, '-').c_str(),
              std::string(9, '-').c_str());
  for (const VariantIndex i : kShown) PrintRow(rows[static_cast<size_t>(i)]);
  std::printf(
      "\n(f/group: files per commit, the importer's measured by its write locks; reads, writes, "
      "syncs, locks, stats: host calls of the file layer per file; us held: microseconds per "
      "file under the write lock, timed at the lock driver; (*) %lld files, forced to disk but "
      "for single-user open mode 0)\n\n",
      static_cast<long long>(durableFiles));
  for (const int i : {kSingle0, kNetwork0, kNetwork1, kNetwork2}) {
    PrintRatio(rows[static_cast<size_t>(i)], rows[kSqliteOff]);
    PrintRatio(rows[static_cast<size_t>(i)], rows[kSqliteWal]);
  }
  for (const auto& [ours, grouped] :
       {std::pair{kSingle2, kSqliteFullGrouped2}, std::pair{kSingle1, kSqliteFullGrouped1}}) {
    PrintRatio(rows[ours], rows[kSqliteFull]);
    PrintRatio(rows[ours], rows[grouped]);
    PrintRatio(rows[ours], rows[kSingle0Durable]);
  }
  PrintHolds(rows);
  return 0;
}
