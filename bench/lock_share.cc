// The import beside a board node: how many of a node's writes and look-ups the import's write
// lock refuses, and how fast the import runs, for several settings of TRZINT_LOCK_SHARE; beside a
// quiet node; several importers together, alone and beside the node; and the import's speed with
// no other station there, as ratios to the first setting.
//
//   bench_lock_share [--files=N] [--rounds=R] [--shares=fast,10,...] [--modes=0,2] [--beside=0]
//                    [--quiet=0] [--quiet-files=N] [--quiet-accesses=A] [--importers=1,2,4]
//                    [--together-files=N] [--alone=0] [--alone-shares=fast,4]
//
// Beside the node: network type 2, the importer station 1, the node station 2 (the node of
// tests/support/board_node.h: on average a look-up every 5 ms, one attempt, and a write every
// 20 ms, 49 immediate lock calls). A setting that leaves the board more room imports fewer files
// (N times the setting's share times 4, at most N, at least 1000), so that every row runs a few
// seconds and the import has met the node before it ends.
// Beside a quiet node: a node whose look-ups and writes each come 6 s apart on average, beside an
// import of 100 000 lines at the default share; the share of the time the write lock is held is
// sampled from outside (an open of its own on the dialog file asks about the gate lock at random
// moments, about every millisecond), and further imports of 20 000 new lines follow until the
// node has made at least 100 writes and 100 look-ups.
// Together: 1, 2 and 4 importers at the default, each a process and a station of its own with a
// listing of its own on the one database, started at the same moment: their files together per
// second from the first start to the last end, as a ratio to one importer, and the share of that
// time the write lock is held (sampled as beside the quiet node, the node's own holds included);
// with no node, and beside the node.
// Alone: N files per import, R rounds in turn over the settings (each round starting at the next
// one); the fastest round of each is kept, and the least CPU time of this process per file (less
// moved by other work on the machine).
#include "board/lock_share.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/board_node.h"
#include "tests/support/child_process.h"
#include "tests/support/generated_board.h"
#include "tests/support/import_harness.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kNodeStation = 2;
constexpr int64_t kFewestFiles = 1000;

std::string TextArgument(int argc, char** argv, std::string_view name, std::string fallback) {
  const std::string prefix = "--" + std::string(name) + "=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.substr(0, prefix.size()) == prefix) return argv[i] + prefix.size();
  }
  return fallback;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

// The share of the time a setting lets the import hold the lock, in per cent.
double SharePercent(const std::string& setting) {
  const std::optional<int> percent = board::ParseLockShare(setting);
  if (!percent) bench::FailBench("not a setting of TRZINT_LOCK_SHARE: " + setting);
  return *percent / 10.0;
}

void UseSetting(const std::string& setting) { setenv("TRZINT_LOCK_SHARE", setting.c_str(), 1); }

void WaitForFile(const fs::path& path) {
  for (int waited = 0; !fs::exists(path); ++waited) {
    if (waited > 60000) bench::FailBench("the board node did not open the database");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

double Percent(int64_t part, int64_t whole) { return whole == 0 ? 0 : 100.0 * part / whole; }

void Touch(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file != nullptr) std::fclose(file);
}

int64_t SteadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Asks, at random moments about a millisecond apart, whether the gate lock of a dialog file is
// held (by anyone: a look of its own open, which takes no lock).
class LockSampler {
 public:
  explicit LockSampler(const fs::path& dialog) : fd_(::open(dialog.c_str(), O_RDONLY)) {
    if (fd_ < 0) bench::FailBench("the sampler cannot open " + dialog.string());
    thread_ = std::thread([this] {
      std::mt19937_64 random(7);
      std::uniform_int_distribution<int> pause(500, 1500);
      while (!stop_) {
        ++samples_;
        if (platform::FirstLockedByte(fd_, 0, 1) >= 0) ++held_;
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
      }
    });
  }
  LockSampler(const LockSampler&) = delete;
  LockSampler& operator=(const LockSampler&) = delete;
  ~LockSampler() {
    Stop();
    ::close(fd_);
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int64_t Samples() const { return samples_; }
  int64_t Held() const { return held_; }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> samples_{0}, held_{0};
  std::thread thread_;
};

test_support::BoardNodeSettings NodeIn(const fs::path& folder, uint8_t openMode) {
  test_support::BoardNodeSettings node;
  node.Spec = (folder / "DB" / "ALLFILES").string();
  node.Station = kNodeStation;
  node.Journaled = openMode == 2;
  node.ReadyFile = (folder / "READY").string();
  node.CountFile = (folder / "COUNT").string();
  node.StopFile = (folder / "STOP").string();
  return node;
}

std::unique_ptr<test_support::RunningChild> StartNode(const test_support::BoardNodeSettings& node) {
  return std::make_unique<test_support::RunningChild>([node] {
    test_support::BoardNodeCounts counts;
    if (!test_support::RunBoardNode(node, counts)) _exit(1);
    std::printf("%s\n", test_support::FormatNodeCounts(counts).c_str());
    std::fflush(stdout);
    _exit(0);
  });
}

test_support::BoardNodeCounts EndNode(const test_support::BoardNodeSettings& node,
                                      test_support::RunningChild& child) {
  fs::remove(node.CountFile);
  Touch(node.StopFile);
  const test_support::ChildResult ended = child.Wait(120);
  test_support::BoardNodeCounts counts;
  if (ended.ExitCode != 0 || !test_support::ParseNodeCounts(ended.Stdout, counts)) {
    std::fprintf(stderr, "bench: the board node failed (%d): %s\n", ended.ExitCode,
                 ended.Stderr.c_str());
    std::exit(1);
  }
  return counts;
}

std::string RefusedText(int64_t refused, int64_t all) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %% (%lld of %lld)", Percent(refused, all),
                static_cast<long long>(refused), static_cast<long long>(all));
  return text;
}

constexpr int64_t kQuietEveryMicroseconds = 6'000'000;
constexpr int64_t kFurtherLines = 20000;

void PrintQuietNode(int64_t files, int64_t accesses, const std::vector<uint8_t>& modes) {
  std::printf(
      "\nImport beside a quiet node (network type 2, the default share; the node makes on average "
      "a look-up every 6 s and a write every 6 s)\n\n");
  std::printf(
      "| open mode | first import: files | files/s | lock held (sampled) | samples | imports | "
      "node writes refused | node look-ups refused |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  std::fflush(stdout);
  for (const uint8_t mode : modes) {
    bench::ScratchFolder folder("trz-bench-quiet");
    bench::LayOutBoard(folder.Path(), {2, mode, 1}, 0, static_cast<uint64_t>(files));
    test_support::BoardNodeSettings node = NodeIn(folder.Path(), mode);
    node.LookupEveryMicroseconds = kQuietEveryMicroseconds;
    node.WriteEveryMicroseconds = kQuietEveryMicroseconds;
    node.TallyFile = (folder.Path() / "TALLY").string();
    const std::unique_ptr<test_support::RunningChild> child = StartNode(node);
    unsetenv("TRZINT_LOCK_SHARE");
    double filesPerSecond = 0;
    int64_t samples = 0, held = 0, imports = 0;
    {
      bench::ImporterSession session(folder.Path());
      WaitForFile(node.ReadyFile);
      Touch(node.CountFile);
      {
        LockSampler sampler(folder.Path() / "DB" / "ALLFILES.DIA");
        filesPerSecond = files / session.Import().Seconds;
        sampler.Stop();
        samples = sampler.Samples();
        held = sampler.Held();
      }
      ++imports;
      // More new lines until the node has made its accesses beside the import: so many writes
      // and so many look-ups, each, since each kind is counted on its own.
      for (uint64_t first = static_cast<uint64_t>(files);; first += kFurtherLines) {
        test_support::BoardNodeCounts counts;
        if (fs::exists(node.TallyFile) &&
            test_support::ParseNodeCounts(test_support::ReadBytes(node.TallyFile), counts) &&
            counts.Writes >= accesses && counts.Lookups >= accesses) {
          break;
        }
        bench::WriteListing(folder.Path() / "CDROM.DIR", first, kFurtherLines);
        session.Import();
        ++imports;
      }
    }
    const test_support::BoardNodeCounts counts = EndNode(node, *child);
    std::printf("| %d | %lld | %.0f | %.1f %% | %lld | %lld | %s | %s |\n", mode,
                static_cast<long long>(files), filesPerSecond, Percent(held, samples),
                static_cast<long long>(samples), static_cast<long long>(imports),
                RefusedText(counts.WritesRefused, counts.Writes).c_str(),
                RefusedText(counts.LookupsRefused, counts.Lookups).c_str());
    std::fflush(stdout);
  }
}

struct TogetherRow {
  double FilesPerSecond = 0;
  int64_t Samples = 0, Held = 0;  // of the write lock, from the go to the last end
  test_support::BoardNodeCounts Node;
};

constexpr int kFirstImporterStation = 10;

// `importers` importers at the default on one database, `files` files among them, each in a
// folder of its own whose DB is the database's folder; with the node beside them when `beside`.
TogetherRow RunTogether(uint8_t openMode, int importers, int64_t files, bool beside) {
  bench::ScratchFolder folder("trz-bench-together");
  const fs::path database = folder.Path() / "DB";
  fs::create_directories(database);
  const int64_t each = files / importers;
  for (int i = 0; i < importers; ++i) {
    const fs::path station = folder.Path() / ("I" + std::to_string(i));
    bench::LayOutBoard(station, {2, openMode, static_cast<uint8_t>(kFirstImporterStation + i)},
                       static_cast<uint64_t>(i * each), static_cast<uint64_t>(each));
    fs::remove_all(station / "DB");
    fs::create_directory_symlink(database, station / "DB");
  }
  const test_support::BoardNodeSettings node = NodeIn(folder.Path(), openMode);
  std::unique_ptr<test_support::RunningChild> nodeChild;
  if (beside) nodeChild = StartNode(node);
  unsetenv("TRZINT_LOCK_SHARE");
  const std::string go = (folder.Path() / "GO").string();
  std::vector<std::unique_ptr<test_support::RunningChild>> children;
  for (int i = 0; i < importers; ++i) {
    const fs::path station = folder.Path() / ("I" + std::to_string(i));
    const std::string ready = (folder.Path() / ("READY" + std::to_string(i))).string();
    children.push_back(std::make_unique<test_support::RunningChild>([station, ready, go] {
      bench::ImporterSession session(station);
      Touch(ready);
      WaitForFile(go);
      const int64_t start = SteadyMicroseconds();
      session.Import();
      std::printf("%lld %lld\n", static_cast<long long>(start),
                  static_cast<long long>(SteadyMicroseconds()));
      std::fflush(stdout);
      _exit(0);
    }));
  }
  for (int i = 0; i < importers; ++i) {
    WaitForFile(folder.Path() / ("READY" + std::to_string(i)));
  }
  if (beside) {
    WaitForFile(node.ReadyFile);
    Touch(node.CountFile);
  }
  LockSampler sampler(database / "ALLFILES.DIA");
  Touch(go);
  int64_t first = INT64_MAX, last = 0;
  for (auto& child : children) {
    const test_support::ChildResult ended = child->Wait(3600);
    long long start = 0, end = 0;
    if (ended.ExitCode != 0 || std::sscanf(ended.Stdout.c_str(), "%lld %lld", &start, &end) != 2) {
      std::fprintf(stderr, "bench: an importer failed (%d): %s\n", ended.ExitCode,
                   ended.Stderr.c_str());
      std::exit(1);
    }
    first = std::min<int64_t>(first, start);
    last = std::max<int64_t>(last, end);
  }
  sampler.Stop();
  TogetherRow row;
  row.FilesPerSecond =
      static_cast<double>(each * importers) * 1e6 / static_cast<double>(last - first);
  row.Samples = sampler.Samples();
  row.Held = sampler.Held();
  if (beside) row.Node = EndNode(node, *nodeChild);
  return row;
}

void PrintTogether(int64_t files, const std::vector<int>& counts,
                   const std::vector<uint8_t>& modes) {
  std::printf(
      "\nImporters together at the default (network type 2, %lld files among them, each a station "
      "with a listing of its own)\n\n",
      static_cast<long long>(files));
  std::printf(
      "| open mode | importers | beside the node | files/s together | x one | lock held (sampled) "
      "| node writes refused | node look-ups refused |\n");
  std::printf("|---:|---:|---|---:|---:|---:|---:|---:|\n");
  std::fflush(stdout);
  for (const uint8_t mode : modes) {
    for (const bool beside : {false, true}) {
      double one = 0;
      for (const int importers : counts) {
        const TogetherRow row = RunTogether(mode, importers, files, beside);
        if (one == 0) one = row.FilesPerSecond;
        std::printf("| %d | %d | %s | %.0f | %.3f | %.1f %% | %s | %s |\n", mode, importers,
                    beside ? "yes" : "no", row.FilesPerSecond, row.FilesPerSecond / one,
                    Percent(row.Held, row.Samples),
                    beside ? RefusedText(row.Node.WritesRefused, row.Node.Writes).c_str() : "",
                    beside ? RefusedText(row.Node.LookupsRefused, row.Node.Lookups).c_str() : "");
        std::fflush(stdout);
      }
    }
  }
}

struct BesideRow {
  uint8_t OpenMode = 0;
  std::string Setting;
  int64_t Files = 0;
  double FilesPerSecond = 0;
  board::LockSharePauses Pauses;
  test_support::BoardNodeCounts Node;
};

BesideRow RunBesideNode(uint8_t openMode, const std::string& setting, int64_t files) {
  bench::ScratchFolder folder("trz-bench-share");
  bench::LayOutBoard(folder.Path(), {2, openMode, 1}, 0, static_cast<uint64_t>(files));
  const test_support::BoardNodeSettings node = NodeIn(folder.Path(), openMode);
  const std::unique_ptr<test_support::RunningChild> child = StartNode(node);
  UseSetting(setting);
  BesideRow row{openMode, setting, files, 0, {}, {}};
  {
    bench::ImporterSession session(folder.Path());
    WaitForFile(node.ReadyFile);
    Touch(node.CountFile);
    const bench::ImportResult result = session.Import();
    fs::remove(node.CountFile);
    row.FilesPerSecond = files / result.Seconds;
    row.Pauses = board::ImportLockSharePauses();
  }
  row.Node = EndNode(node, *child);
  return row;
}

struct AloneRun {
  double FilesPerSecond = 0;
  double CpuMicrosPerFile = 0;  // user and system time of this process
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One import with nobody else there; `pauses` counts the pauses the sharing made (none).
AloneRun ImportAlone(uint8_t openMode, const std::string& setting, int64_t files, int64_t& pauses) {
  bench::ScratchFolder folder("trz-bench-alone");
  bench::LayOutBoard(folder.Path(), {2, openMode, 1}, 0, static_cast<uint64_t>(files));
  UseSetting(setting);
  bench::ImporterSession session(folder.Path());
  const double cpuBefore = CpuSeconds();
  const double seconds = session.Import().Seconds;
  const double cpu = CpuSeconds() - cpuBefore;
  pauses += board::ImportLockSharePauses().Count;
  return {files / seconds, cpu * 1e6 / files};
}

void PrintBesideNode(int64_t files, const std::vector<std::string>& settings,
                     const std::vector<uint8_t>& modes) {
  std::printf(
      "Import beside a board node (network type 2; the node makes on average a look-up "
      "every 5 ms and a write every 20 ms)\n\n");
  std::printf(
      "| open mode | TRZINT_LOCK_SHARE | files | import files/s | pauses, total s | "
      "node writes refused | node look-ups refused |\n");
  std::printf("|---:|---|---:|---:|---:|---:|---:|\n");
  std::fflush(stdout);  // the node's child must not print this again
  for (const uint8_t mode : modes) {
    for (const std::string& setting : settings) {
      const double share = SharePercent(setting);
      const int64_t rowFiles = std::max<int64_t>(
          kFewestFiles, std::min<int64_t>(files, static_cast<int64_t>(files * share * 4 / 100)));
      const BesideRow row = RunBesideNode(mode, setting, rowFiles);
      std::printf(
          "| %d | %s | %lld | %.0f | %lld, %.2f | %.1f %% (%lld of %lld) | %.1f %% (%lld of "
          "%lld) |\n",
          mode, setting.c_str(), static_cast<long long>(row.Files), row.FilesPerSecond,
          static_cast<long long>(row.Pauses.Count), row.Pauses.Microseconds / 1e6,
          Percent(row.Node.WritesRefused, row.Node.Writes),
          static_cast<long long>(row.Node.WritesRefused), static_cast<long long>(row.Node.Writes),
          Percent(row.Node.LookupsRefused, row.Node.Lookups),
          static_cast<long long>(row.Node.LookupsRefused),
          static_cast<long long>(row.Node.Lookups));
      if (row.Node.Failures != 0) {
        std::printf("  (the node met %lld other failures)\n",
                    static_cast<long long>(row.Node.Failures));
      }
      std::fflush(stdout);
    }
  }
}

void PrintAlone(int64_t files, int64_t rounds, const std::vector<std::string>& settings,
                const std::vector<uint8_t>& modes) {
  std::printf("\nImport alone (network type 2, %lld files, fastest of %lld rounds)\n\n",
              static_cast<long long>(files), static_cast<long long>(rounds));
  std::printf(
      "| open mode | TRZINT_LOCK_SHARE | import files/s | x %s | CPU us/file | x %s | pauses |\n",
      settings[0].c_str(), settings[0].c_str());
  std::printf("|---:|---|---:|---:|---:|---:|---:|\n");
  for (const uint8_t mode : modes) {
    std::map<std::string, AloneRun> best;
    std::map<std::string, int64_t> pauses;
    for (int64_t round = 0; round < rounds; ++round) {
      // Each round starts at another setting, so that none is always first or always last.
      for (size_t turn = 0; turn < settings.size(); ++turn) {
        const std::string& setting =
            settings[(turn + static_cast<size_t>(round)) % settings.size()];
        const AloneRun run = ImportAlone(mode, setting, files, pauses[setting]);
        AloneRun& kept = best[setting];
        kept.FilesPerSecond = std::max(kept.FilesPerSecond, run.FilesPerSecond);
        if (kept.CpuMicrosPerFile == 0 || run.CpuMicrosPerFile < kept.CpuMicrosPerFile) {
          kept.CpuMicrosPerFile = run.CpuMicrosPerFile;
        }
      }
    }
    const AloneRun& first = best[settings[0]];
    for (const std::string& setting : settings) {
      const AloneRun& run = best[setting];
      std::printf("| %d | %s | %.0f | %.3f | %.1f | %.3f | %lld |\n", mode, setting.c_str(),
                  run.FilesPerSecond, run.FilesPerSecond / first.FilesPerSecond,
                  run.CpuMicrosPerFile, run.CpuMicrosPerFile / first.CpuMicrosPerFile,
                  static_cast<long long>(pauses[setting]));
    }
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t files = bench::NumberArgument(argc, argv, "files", 20000);
  const int64_t quietFiles = bench::NumberArgument(argc, argv, "quiet-files", 100000);
  const int64_t quietAccesses = bench::NumberArgument(argc, argv, "quiet-accesses", 100);
  const int64_t togetherFiles = bench::NumberArgument(argc, argv, "together-files", 8000);
  std::vector<int> importers;
  for (const std::string& count : SplitList(TextArgument(argc, argv, "importers", "1,2,4"))) {
    importers.push_back(std::max(1, std::atoi(count.c_str())));
  }
  const std::vector<std::string> aloneSettings =
      SplitList(TextArgument(argc, argv, "alone-shares", "fast,4"));
  const int64_t rounds = bench::NumberArgument(argc, argv, "rounds", 3);
  const std::vector<std::string> settings =
      SplitList(TextArgument(argc, argv, "shares", "fast,10,5,4,2,1,gentle"));
  std::vector<uint8_t> modes;
  for (const std::string& mode : SplitList(TextArgument(argc, argv, "modes", "0,2"))) {
    modes.push_back(static_cast<uint8_t>(std::atoi(mode.c_str())));
  }
  if (settings.empty() || modes.empty()) bench::FailBench("no setting or no open mode to measure");
  if (bench::NumberArgument(argc, argv, "beside", 1) != 0) PrintBesideNode(files, settings, modes);
  if (bench::NumberArgument(argc, argv, "quiet", 1) != 0) {
    PrintQuietNode(quietFiles, quietAccesses, modes);
  }
  if (!importers.empty() && bench::NumberArgument(argc, argv, "together", 1) != 0) {
    PrintTogether(togetherFiles, importers, modes);
  }
  if (!aloneSettings.empty() && bench::NumberArgument(argc, argv, "alone", 1) != 0) {
    PrintAlone(files, rounds, aloneSettings, modes);
  }
  return 0;
}
