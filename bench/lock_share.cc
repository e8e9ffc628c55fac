// The import beside a board node: how many of a node's writes and look-ups the import's write
// lock refuses, and how fast the import runs, for several settings of TRZINT_LOCK_SHARE; and the
// import's speed with no other station there, for the same settings, as ratios to the fastest.
//
//   bench_lock_share [--files=N] [--rounds=R] [--shares=fast,10,...] [--modes=0,2] [--beside=0]
//                    [--alone=0]
//
// Beside the node: network type 2, the importer station 1, the node station 2 (the node of
// tests/support/board_node.h: on average a look-up every 5 ms, one attempt, and a write every
// 20 ms, 49 immediate lock calls). A setting that leaves the board more room imports fewer files
// (N times the setting's share times 4, at most N, at least 1000), so that every row runs a few
// seconds and the import has met the node before it ends.
// Alone: N files per import, R rounds in turn over the settings (each round starting at the next
// one); the fastest round of each is kept, and the least CPU time of this process per file (less
// moved by other work on the machine).
#include "importer/lock_share.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/board_node.h"
#include "tests/support/child_process.h"
#include "tests/support/generated_board.h"
#include "tests/support/import_harness.h"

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
  const std::optional<int> percent = importer::ParseLockShare(setting);
  if (!percent) bench::FailBench("not a setting of TRZINT_LOCK_SHARE: " + setting);
  return *percent / 10.0;
}

void UseSetting(const std::string& setting) { setenv("TRZINT_LOCK_SHARE", setting.c_str(), 1); }

struct BesideRow {
  uint8_t OpenMode = 0;
  std::string Setting;
  int64_t Files = 0;
  double FilesPerSecond = 0;
  importer::LockSharePauses Pauses;
  test_support::BoardNodeCounts Node;
};

void WaitForFile(const fs::path& path) {
  for (int waited = 0; !fs::exists(path); ++waited) {
    if (waited > 60000) bench::FailBench("the board node did not open the database");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

BesideRow RunBesideNode(uint8_t openMode, const std::string& setting, int64_t files) {
  bench::ScratchFolder folder("trz-bench-share");
  bench::LayOutBoard(folder.Path(), {2, openMode, 1}, 0, static_cast<uint64_t>(files));
  test_support::BoardNodeSettings node;
  node.Spec = (folder.Path() / "DB" / "ALLFILES").string();
  node.Station = kNodeStation;
  node.Journaled = openMode == 2;
  node.ReadyFile = (folder.Path() / "READY").string();
  node.CountFile = (folder.Path() / "COUNT").string();
  node.StopFile = (folder.Path() / "STOP").string();
  test_support::RunningChild child([&] {
    test_support::BoardNodeCounts counts;
    if (!test_support::RunBoardNode(node, counts)) _exit(1);
    std::printf("%s\n", test_support::FormatNodeCounts(counts).c_str());
    std::fflush(stdout);
    _exit(0);
  });
  UseSetting(setting);
  BesideRow row{openMode, setting, files, 0, {}, {}};
  {
    bench::ImporterSession session(folder.Path());
    WaitForFile(node.ReadyFile);
    std::FILE* count = std::fopen(node.CountFile.c_str(), "w");
    if (count != nullptr) std::fclose(count);
    const bench::ImportResult result = session.Import();
    fs::remove(node.CountFile);
    std::FILE* stop = std::fopen(node.StopFile.c_str(), "w");
    if (stop != nullptr) std::fclose(stop);
    row.FilesPerSecond = files / result.Seconds;
    row.Pauses = importer::ImportLockSharePauses();
  }
  const test_support::ChildResult ended = child.Wait(120);
  if (ended.ExitCode != 0 || !test_support::ParseNodeCounts(ended.Stdout, row.Node)) {
    std::fprintf(stderr, "bench: the board node failed (%d): %s\n", ended.ExitCode,
                 ended.Stderr.c_str());
    std::exit(1);
  }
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
  pauses += importer::ImportLockSharePauses().Count;
  return {files / seconds, cpu * 1e6 / files};
}

double Percent(int64_t part, int64_t whole) { return whole == 0 ? 0 : 100.0 * part / whole; }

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
  const int64_t rounds = bench::NumberArgument(argc, argv, "rounds", 3);
  const std::vector<std::string> settings =
      SplitList(TextArgument(argc, argv, "shares", "fast,10,5,4,2,1,gentle"));
  std::vector<uint8_t> modes;
  for (const std::string& mode : SplitList(TextArgument(argc, argv, "modes", "0,2"))) {
    modes.push_back(static_cast<uint8_t>(std::atoi(mode.c_str())));
  }
  if (settings.empty() || modes.empty()) bench::FailBench("no setting or no open mode to measure");
  if (bench::NumberArgument(argc, argv, "beside", 1) != 0) PrintBesideNode(files, settings, modes);
  if (bench::NumberArgument(argc, argv, "alone", 1) != 0)
    PrintAlone(files, rounds, settings, modes);
  return 0;
}
