// Cost per file as the database grows: the database is filled by the importer's own run to 10 000,
// 100 000 and (with --long) 1 000 000 records, and at each size the next --probe files (default
// 2000) are imported and timed, in network mode (type 2, station 1), open mode 0, placeholders
// created.
//
//   bench_scale [--long] [--sizes=A,B,...] [--probe=N] [--mode=M] [--network=T] [--pool=B]
//               [--shared-folders]
//
// --pool=B runs with B page buffers instead of the default, to show what the pool size does.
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
// files), which is the file system's work and depends on its state, not on the database.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/support/generated_board.h"
#include "tests/support/import_harness.h"

namespace {

struct Point {
  int64_t Records = 0;
  double MicrosPerFile = 0;
  double PlaceholderMicrosPerFile = 0;
  platform::FileCallCounts Calls;
};

void ImportRange(bench::ImporterSession& session, const bench::fs::path& board, uint64_t first,
                 uint64_t count) {
  bench::WriteListing(board / "CDROM.DIR", first, count);
  session.Import();
}

// Waits until everything written so far to the file system of `board` is on disk.
void SyncFixture(const bench::fs::path& board) {
  const int fd = open(board.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || syncfs(fd) != 0) {
    std::perror("bench_scale: syncfs");
    std::exit(1);
  }
  close(fd);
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

}  // namespace

int main(int argc, char** argv) {
  bool longRun = false;
  bool sharedFolders = false;
  for (int i = 1; i < argc; ++i) {
    longRun = longRun || std::strcmp(argv[i], "--long") == 0;
    sharedFolders = sharedFolders || std::strcmp(argv[i], "--shared-folders") == 0;
  }
  const int64_t probe = bench::NumberArgument(argc, argv, "probe", 2000);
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
  int pageBuffers = 0;
  {
    bench::ImporterSession session(folder.Path(),
                                   static_cast<int>(bench::NumberArgument(argc, argv, "pool", 0)));
    // Filled in steps of at most 100 000 lines, so that no listing is larger than it need be.
    uint64_t next = 0;
    for (const int64_t size : sizes) {
      // The probe files of the size before are in the database too: fill up to the size.
      while (static_cast<int64_t>(next) < size) {
        const uint64_t count = std::min<uint64_t>(100000, static_cast<uint64_t>(size) - next);
        ImportRange(session, folder.Path(), next, count);
        next += count;
      }
      if (!sharedFolders) SetPlaceholdersAside(folder.Path(), static_cast<int>(points.size()));
      bench::WriteListing(folder.Path() / "CDROM.DIR", next, static_cast<uint64_t>(probe));
      SyncFixture(folder.Path());
      const bench::ImportResult result = session.Import();
      next += static_cast<uint64_t>(probe);
      points.push_back({size, result.Seconds * 1e6 / probe,
                        static_cast<double>(result.Calls.PlaceholderNanos) / 1e3 / probe,
                        result.Calls});
      pageBuffers = result.PageBuffers;
      std::fprintf(stderr, "bench_scale: %lld records done\n", static_cast<long long>(size));
    }
  }

  std::printf(
      "Cost per file of importing %lld more files into a database of N records "
      "(network type %d, open mode %d, %d page buffers, placeholders into %s folders)\n\n",
      static_cast<long long>(probe), settings.NetworkType, settings.OpenMode, pageBuffers,
      sharedFolders ? "the fill's" : "empty");
  std::printf("| %9s | %8s | %8s | %11s | %11s | %8s | %5s | %6s |\n", "records", "us/file",
              "x first", "placeholder", "rest us/f", "x first", "reads", "writes");
  std::printf(
      "|-----------|----------|----------|-------------|-------------|----------|-------|--------|"
      "\n");
  const Point& first = points.front();
  const double firstRest = first.MicrosPerFile - first.PlaceholderMicrosPerFile;
  for (const Point& p : points) {
    const double n = static_cast<double>(probe);
    const double rest = p.MicrosPerFile - p.PlaceholderMicrosPerFile;
    std::printf("| %9lld | %8.1f | %8.2f | %11.1f | %11.1f | %8.2f | %5.1f | %6.1f |\n",
                static_cast<long long>(p.Records), p.MicrosPerFile,
                p.MicrosPerFile / first.MicrosPerFile, p.PlaceholderMicrosPerFile, rest,
                rest / firstRest, p.Calls.Reads / n, p.Calls.Writes / n);
  }
  return 0;
}
