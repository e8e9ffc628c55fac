// Cost per file as the database grows: the database is filled by the importer's own run to 10 000,
// 100 000 and (with --long) 1 000 000 records, and at each size the next --probe files (default
// 2000) are imported and timed, in network mode (type 2, station 1), open mode 0, placeholders
// created.
//
//   bench_scale [--long] [--sizes=A,B,...] [--probe=N] [--mode=M] [--network=T] [--pool=B]
//
// --pool=B runs with B page buffers instead of the default, to show what the pool size does.
//
// Prints microseconds and host calls per file at each size and the ratio to the first size.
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
  platform::FileCallCounts Calls;
};

void ImportRange(bench::ImporterSession& session, const bench::fs::path& board, uint64_t first,
                 uint64_t count, bench::ImportResult* result) {
  bench::WriteListing(board / "CDROM.DIR", first, count);
  const bench::ImportResult r = session.Import();
  if (result != nullptr) *result = r;
}

}  // namespace

int main(int argc, char** argv) {
  bool longRun = false;
  for (int i = 1; i < argc; ++i) longRun = longRun || std::strcmp(argv[i], "--long") == 0;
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
        ImportRange(session, folder.Path(), next, count, nullptr);
        next += count;
      }
      bench::ImportResult result;
      ImportRange(session, folder.Path(), next, static_cast<uint64_t>(probe), &result);
      next += static_cast<uint64_t>(probe);
      points.push_back({size, result.Seconds * 1e6 / probe, result.Calls});
      pageBuffers = result.PageBuffers;
      std::fprintf(stderr, "bench_scale: %lld records done\n", static_cast<long long>(size));
    }
  }

  std::printf(
      "Cost per file of importing %lld more files into a database of N records "
      "(network type %d, open mode %d, %d page buffers)\n\n",
      static_cast<long long>(probe), settings.NetworkType, settings.OpenMode, pageBuffers);
  std::printf("| %9s | %8s | %8s | %5s | %6s |\n", "records", "us/file", "x first", "reads",
              "writes");
  std::printf("|-----------|----------|----------|-------|--------|\n");
  for (const Point& p : points) {
    const double n = static_cast<double>(probe);
    std::printf("| %9lld | %8.1f | %8.2f | %5.1f | %6.1f |\n", static_cast<long long>(p.Records),
                p.MicrosPerFile, p.MicrosPerFile / points.front().MicrosPerFile, p.Calls.Reads / n,
                p.Calls.Writes / n);
  }
  return 0;
}
