// Cost per file as the database grows: the database is filled by the importer's own run to 10 000,
// 100 000 and (with --long) 1 000 000 records, and at each size the next --probe files (default
// 2000) are imported and timed, in network mode (type 2, station 1), open mode 0, placeholders
// created.
//
//   bench_scale [--long] [--sizes=A,B,...] [--probe=N] [--runs=R] [--mode=M] [--network=T]
//               [--pool=B] [--shared-folders] [--cd-order] [--tool=PATH]
//               [--keep-database=FOLDER]
//
// Each step of the fill (at most 100 000 lines) is a run of the importer of its own, started on
// the database as it stands, and the timed runs at a size follow the last step in the same run, as
// the program imports one CD after another. Without --pool each run's page pool takes the count the
// program takes (StartFileEngine's rule on the index file as it is at the run's start), and the
// table shows the count of the timed runs; --pool=B runs with B page buffers instead, to show what
// the pool size does.
//
// The listings are in the generator's order (directories interleaved, names in no order). With
// --cd-order every listing (each step of the fill and each timed run) is in the order of a CD's
// listing instead: by directory, and by name within a directory. Over names spread across the
// whole name space that changes the page reads per file by less than one either way.
//
// The probe is imported in --runs runs (default 5) of probe / runs files each, and the table shows
// the median run, so that a burst of other work on a shared machine does not make the figure.
//
// Before each timed run the fixture is made durable (syncfs), so that the kernel's write-back of
// the files just filled is not charged to the files timed. The timed run's placeholders go into
// empty area folders, as a new CD's areas are: the placeholders of the fill are set aside into
// FIXTURE\n first. An import reads the names of each area folder it uses once per run, so with
// --shared-folders (the fill's placeholders left in the folders, 83 000 per folder at 1 000 000)
// the timed run also pays for reading folders of that size.
//
// Prints microseconds and host calls per file at each size and the ratio to the first size, and
// the same for the time outside the placeholder files (reading the area folders, making the empty
// files), which is the file system's work and depends on its state, not on the database. The
// placeholder step is timed from outside the program: after each timed run the files it made in
// the area folders are removed and made again as the run made them (each folder read once, one
// exclusive create per name), and that time is the run's placeholder time.
//
// With --tool (the database tool, trzint-db) the database at each size, closed after the timed
// runs, is also checked and rebuilt by the tool as a program of its own: `check` in the board's
// folder (the configured network) in --runs runs, the median shown, and `rebuild` once, on a copy
// of the database beside the board (so that the fill goes on with the importer's own index). Each
// gives its wall time and its peak resident set (the child's resource usage), beside the time of
// reading the database's three files once, start to end in pieces of the largest read, as the
// tool reads from the same page cache. --keep-database copies the database folder to FOLDER at the
// end.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/dos_file.h"
#include "platform/new_file_folder.h"
#include "tests/support/generated_board.h"
#include "tests/support/import_harness.h"

namespace {

struct Point {
  int64_t Records = 0;
  int PageBuffers = 0;
  double MicrosPerFile = 0;
  double PlaceholderMicrosPerFile = 0;
  double RestMicrosPerFile = 0;
  platform::FileCallCounts Calls;
  // The database tool at this size (with --tool).
  double ReadOnceSeconds = 0;
  double CheckSeconds = 0;
  double CheckPeakMb = 0;
  double RebuildSeconds = 0;
  double RebuildPeakMb = 0;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// What one run of the tool took.
struct ToolRun {
  double Seconds = 0;
  double PeakMb = 0;  // the child's peak resident set
};

// Runs `tool` with `arguments` in `folder`, its output thrown away; exits the bench when it fails.
ToolRun RunTool(const std::string& tool, const bench::fs::path& folder,
                std::vector<std::string> arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (chdir(folder.c_str()) != 0 || null < 0) _exit(126);
    dup2(null, STDOUT_FILENO);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) {
    std::perror("bench_scale: the tool");
    std::exit(1);
  }
  ToolRun run;
  run.Seconds = bench::SecondsSince(start);
  run.PeakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_scale: %s %s ended with status %d\n", tool.c_str(),
                 arguments.back().c_str(), status);
    std::exit(1);
  }
  return run;
}

// Reads the database's files (ALLFILES.*) in `folder` once, start to end, in pieces of the largest
// read; the time it took.
double ReadFilesOnce(const bench::fs::path& folder) {
  std::vector<char> piece(engine::kReadChunk);
  const auto start = std::chrono::steady_clock::now();
  for (const bench::fs::directory_entry& entry : bench::fs::directory_iterator(folder)) {
    if (entry.path().stem() != "ALLFILES") continue;
    const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    for (off_t at = 0;;) {
      const ssize_t n = pread(fd, piece.data(), piece.size(), at);
      if (n <= 0) break;
      at += n;
    }
    close(fd);
  }
  return bench::SecondsSince(start);
}

// Checks the closed database of `board` with the tool (`runs` times, the median) and rebuilds a
// copy of it, into `point`.
void MeasureTool(const std::string& tool, const bench::fs::path& board, int64_t runs,
                 Point& point) {
  const bench::fs::path database = board / "DB";
  bench::SettleFileSystem(board);
  std::vector<double> reads, checks;
  for (int64_t run = 0; run < runs; ++run) {
    reads.push_back(ReadFilesOnce(database));
    const ToolRun check = RunTool(tool, board, {"check"});
    checks.push_back(check.Seconds);
    point.CheckPeakMb = std::max(point.CheckPeakMb, check.PeakMb);
  }
  point.ReadOnceSeconds = Median(reads);
  point.CheckSeconds = Median(checks);
  const bench::fs::path copy = board / "REBUILT";
  bench::fs::remove_all(copy);
  bench::fs::create_directory(copy);
  for (const bench::fs::directory_entry& entry : bench::fs::directory_iterator(database)) {
    if (entry.path().stem() == "ALLFILES") {
      bench::fs::copy_file(entry.path(), copy / entry.path().filename());
    }
  }
  bench::SettleFileSystem(board);
  const ToolRun rebuild = RunTool(tool, copy, {"--db", (copy / "ALLFILES").string(), "rebuild"});
  point.RebuildSeconds = rebuild.Seconds;
  point.RebuildPeakMb = rebuild.PeakMb;
  bench::fs::remove_all(copy);
}

// Listing lines first .. first + count - 1 into the board's CDROM.DIR, by directory and name when
// `cdOrder`.
void WriteBoardListing(const bench::fs::path& board, uint64_t first, uint64_t count, bool cdOrder) {
  const bench::fs::path path = board / "CDROM.DIR";
  if (!cdOrder) {
    bench::WriteListing(path, first, count);
    return;
  }
  // Columns 1-12 hold the name and 92-94 the directory number, right-aligned.
  constexpr size_t kDirectoryAt = 91;
  std::vector<std::string> lines;
  lines.reserve(count);
  for (uint64_t i = first; i < first + count; ++i) lines.push_back(bench::BenchListingLine(i));
  std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    const int order = a.compare(kDirectoryAt, 3, b, kDirectoryAt, 3);
    return order != 0 ? order < 0 : a.compare(0, 12, b, 0, 12) < 0;
  });
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string& line : lines) out << line << "\r\n";
}

// Moves the placeholders made so far out of the area folders (into FIXTURE\step) and leaves the
// folders empty.
void SetPlaceholdersAside(const bench::fs::path& board, int step) {
  const bench::fs::path aside = board / "FIXTURE" / std::to_string(step);
  bench::fs::create_directories(aside);
  for (int a = 1; a <= bench::kBenchAreas; ++a) {
    const std::string name = bench::AreaFolder(a);
    bench::fs::rename(board / "AREAS" / name, aside / name);
    bench::fs::create_directory(board / "AREAS" / name);
  }
}

// The names in each area folder, area 1 first.
using FolderNames = std::vector<std::set<std::string>>;
FolderNames AreaFolderNames(const bench::fs::path& board) {
  FolderNames names(bench::kBenchAreas);
  for (int a = 1; a <= bench::kBenchAreas; ++a) {
    for (const auto& entry :
         bench::fs::directory_iterator(board / "AREAS" / bench::AreaFolder(a))) {
      names[static_cast<size_t>(a - 1)].insert(entry.path().filename().string());
    }
  }
  return names;
}

// Removes the placeholders a run made (the names of the area folders that are not in `before`)
// and makes them again as the import makes them; the time of the making in microseconds.
double ReplayPlaceholders(const bench::fs::path& board, const FolderNames& before) {
  const FolderNames after = AreaFolderNames(board);
  FolderNames made(after.size());
  for (size_t a = 0; a < after.size(); ++a) {
    const bench::fs::path folder = board / "AREAS" / bench::AreaFolder(static_cast<int>(a + 1));
    for (const std::string& name : after[a]) {
      if (before[a].count(name) != 0) continue;
      made[a].insert(name);
      bench::fs::remove(folder / name);
    }
  }
  bench::SettleFileSystem(board);
  const auto start = std::chrono::steady_clock::now();
  for (size_t a = 0; a < made.size(); ++a) {
    if (made[a].empty()) continue;
    platform::NewFileFolder folder;
    bool folderMissing = false;
    const std::string dosFolder = "AREAS\\" + bench::AreaFolder(static_cast<int>(a + 1));
    if (folder.Open(dosFolder, folderMissing) != 0) continue;
    for (const std::string& name : made[a]) {
      bool existed = false;
      (void)folder.CreateEmpty(name, existed);
    }
  }
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  bool longRun = false;
  bool sharedFolders = false;
  bool cdOrder = false;
  for (int i = 1; i < argc; ++i) {
    longRun = longRun || std::strcmp(argv[i], "--long") == 0;
    sharedFolders = sharedFolders || std::strcmp(argv[i], "--shared-folders") == 0;
    cdOrder = cdOrder || std::strcmp(argv[i], "--cd-order") == 0;
  }
  const int64_t runs = std::max<int64_t>(1, bench::NumberArgument(argc, argv, "runs", 5));
  const int64_t probe = bench::NumberArgument(argc, argv, "probe", 2000) / runs * runs;
  if (probe < 1) {
    std::fprintf(stderr, "bench_scale: the probe must have at least one file per run\n");
    return 2;
  }
  const bench::BoardSettings settings{
      static_cast<uint8_t>(bench::NumberArgument(argc, argv, "network", 2)),
      static_cast<uint8_t>(bench::NumberArgument(argc, argv, "mode", 0)), 1};
  std::vector<int64_t> sizes = {10000, 100000};
  if (longRun) sizes.push_back(1000000);
  // --sizes=A,B,...: other sizes, ascending.
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--sizes=", 8) != 0) continue;
    sizes.clear();
    for (const char* p = argv[i] + 8; *p != '\0';) {
      char* end = nullptr;
      sizes.push_back(std::strtoll(p, &end, 10));
      p = *end == ',' ? end + 1 : end;
    }
  }

  bench::ScratchFolder folder("trz-bench-scale");
  bench::LayOutBoard(folder.Path(), settings, 0, 0);
  std::vector<Point> points;
  const int pool = static_cast<int>(bench::NumberArgument(argc, argv, "pool", 0));
  std::string tool;
  std::string keepDatabase;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--tool=", 7) == 0) {
      tool = bench::fs::absolute(argv[i] + 7).string();
    }
    if (std::strncmp(argv[i], "--keep-database=", 16) == 0) keepDatabase = argv[i] + 16;
  }
  {
    std::optional<bench::ImporterSession> session;
    // Filled in steps of at most 100 000 lines, so that no listing is larger than it need be.
    uint64_t next = 0;
    for (const int64_t size : sizes) {
      // The probe files of the size before are in the database too: fill up to the size.
      while (static_cast<int64_t>(next) < size) {
        const uint64_t count = std::min<uint64_t>(100000, static_cast<uint64_t>(size) - next);
        WriteBoardListing(folder.Path(), next, count, cdOrder);
        session.reset();
        session.emplace(folder.Path(), pool);
        session->Import();
        next += count;
      }
      if (!session) session.emplace(folder.Path(), pool);
      if (!sharedFolders) SetPlaceholdersAside(folder.Path(), static_cast<int>(points.size()));
      Point point;
      point.Records = size;
      std::vector<double> totals;
      std::vector<double> placeholders;
      std::vector<double> rests;
      for (int64_t run = 0; run < runs; ++run) {
        const uint64_t count = static_cast<uint64_t>(probe / runs);
        WriteBoardListing(folder.Path(), next, count, cdOrder);
        const FolderNames before = AreaFolderNames(folder.Path());
        bench::SettleFileSystem(folder.Path());
        const bench::ImportResult result = session->Import();
        next += count;
        const double n = static_cast<double>(count);
        totals.push_back(result.Seconds * 1e6 / n);
        placeholders.push_back(ReplayPlaceholders(folder.Path(), before) / n);
        rests.push_back(totals.back() - placeholders.back());
        point.Calls.Reads += result.Calls.Reads;
        point.Calls.Writes += result.Calls.Writes;
        point.PageBuffers = result.PageBuffers;
      }
      point.MicrosPerFile = Median(totals);
      point.PlaceholderMicrosPerFile = Median(placeholders);
      point.RestMicrosPerFile = Median(rests);
      if (!tool.empty()) {
        // The tool works on the closed database, as after a run of the program.
        session.reset();
        MeasureTool(tool, folder.Path(), runs, point);
      }
      points.push_back(point);
      std::fprintf(stderr, "bench_scale: %lld records done\n", static_cast<long long>(size));
    }
  }

  std::printf(
      "Cost per file of importing %lld more files (median of %lld runs) into a database of N "
      "records (network type %d, open mode %d, %s, listings in %s order, placeholders into %s "
      "folders)\n\n",
      static_cast<long long>(probe), static_cast<long long>(runs), settings.NetworkType,
      settings.OpenMode, pool == 0 ? "the program's page buffers" : "page buffers given",
      cdOrder ? "CD" : "the generator's", sharedFolders ? "the fill's" : "empty");
  std::printf("| %9s | %7s | %8s | %8s | %11s | %11s | %8s | %5s | %6s |\n", "records", "buffers",
              "us/file", "x first", "placeholder", "rest us/f", "x first", "reads", "writes");
  std::printf(
      "|-----------|---------|----------|----------|-------------|-------------|----------|-------|"
      "--------|\n");
  const Point& first = points.front();
  const double firstRest = first.RestMicrosPerFile;
  for (const Point& p : points) {
    const double n = static_cast<double>(probe);
    const double rest = p.RestMicrosPerFile;
    std::printf("| %9lld | %7d | %8.1f | %8.2f | %11.1f | %11.1f | %8.2f | %5.1f | %6.1f |\n",
                static_cast<long long>(p.Records), p.PageBuffers, p.MicrosPerFile,
                p.MicrosPerFile / first.MicrosPerFile, p.PlaceholderMicrosPerFile, rest,
                rest / firstRest, p.Calls.Reads / n, p.Calls.Writes / n);
  }
  if (!tool.empty()) {
    std::printf(
        "\nThe database tool on the closed database of N records: `check` (median of %lld runs) "
        "and `rebuild` (of a copy), wall time and peak resident set, against reading the "
        "database's files once\n\n",
        static_cast<long long>(runs));
    std::printf("| %9s | %9s | %9s | %8s | %8s | %10s | %8s |\n", "records", "read s", "check s",
                "x read", "check MB", "rebuild s", "rebuild MB");
    std::printf(
        "|-----------|-----------|-----------|----------|----------|------------|----------|\n");
    for (const Point& p : points) {
      std::printf("| %9lld | %9.3f | %9.3f | %8.2f | %8.1f | %10.3f | %8.1f |\n",
                  static_cast<long long>(p.Records), p.ReadOnceSeconds, p.CheckSeconds,
                  p.CheckSeconds / p.ReadOnceSeconds, p.CheckPeakMb, p.RebuildSeconds,
                  p.RebuildPeakMb);
    }
  }
  if (!keepDatabase.empty()) {
    bench::fs::create_directories(keepDatabase);
    bench::fs::copy(
        folder.Path() / "DB", keepDatabase,
        bench::fs::copy_options::recursive | bench::fs::copy_options::overwrite_existing);
  }
  return 0;
}
