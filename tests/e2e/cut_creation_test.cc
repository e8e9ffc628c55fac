// A new database whose creation was cut off: the first run on a board without a database is
// killed, or loses its power, at each write it makes to the database's files in turn (the run's
// listing is empty, so that every write belongs to the creation, the open that ends it, and the
// close). The next start, in every open mode, finds no database, a whole empty one, or files that
// nothing was ever added to, which it makes anew: it imports its files, and the database is sound.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "engine/check.h"
#include "platform/host_file.h"
#include "platform/runtime.h"
#include "tests/support/child_process.h"
#include "tests/support/file_database.h"
#include "tests/support/power_cut.h"
#include "tests/support/station.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::ChildResult;
using test_support::StationBoard;

const std::string kDatabaseFiles = "ALLFILES.";
constexpr int kFiles = 5;

int64_t writesSeen = 0;
int64_t killAt = 0;

// In a child: SIGKILL before the `atWrite`-th write or sync of the database's files, counted as
// the power-cut layer counts them.
void KillAtWrite(int64_t atWrite) {
  writesSeen = 0;
  killAt = atWrite;
  platform::SetFaultHook([](platform::FileOp op, int fd, uint64_t, size_t&) {
    if (op != platform::FileOp::kWrite && op != platform::FileOp::kSync) return 0;
    if (test_support::HostPathOf(fd).find(kDatabaseFiles) == std::string::npos) return 0;
    if (++writesSeen == killAt) raise(SIGKILL);
    return 0;
  });
}

StationBoard Board(const test_support::TempFolder& root, uint8_t openMode, int files) {
  StationBoard board;
  board.Folder = root.At("STATION");
  board.DatabasePath = root.At("DB") + "/";
  board.OpenMode = openMode;
  board.Names = test_support::NumberedNames("F", 1, files);
  test_support::MakeFolder(root.At("DB"));
  test_support::LayOutStation(board);
  return board;
}

TEST(CutCreation, TheNextStartBuildsTheDatabaseOrFindsItWholeAfterAKillOrAPowerCutAtAnyWrite) {
  for (const uint8_t openMode : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    SCOPED_TRACE("open mode " + std::to_string(openMode));
    int64_t writes = 0;
    {
      test_support::TempFolder root;
      const StationBoard board = Board(root, openMode, 0);
      const ChildResult counted = test_support::RunInChild([&] {
        test_support::ArmPowerCut(kDatabaseFiles, 0);
        platform::RegisterExitHandler([] {
          const std::string line =
              "writes " + std::to_string(test_support::PowerCutWrites()) + "\n";
          (void)::write(STDOUT_FILENO, line.data(), line.size());
        });
        test_support::RunStationImport(board.Folder);
      });
      ASSERT_EQ(counted.ExitCode, 0) << counted.Stderr;
      const size_t at = counted.Stdout.find("writes ");
      ASSERT_NE(at, std::string::npos);
      long long count = 0;
      std::sscanf(counted.Stdout.c_str() + at, "writes %lld", &count);
      writes = count;
      ASSERT_GT(writes, 3);
    }
    for (const bool powerCut : {false, true}) {
      for (int64_t k = 1; k <= writes; ++k) {
        SCOPED_TRACE(std::string(powerCut ? "power cut" : "kill") + " before write " +
                     std::to_string(k));
        test_support::TempFolder root;
        StationBoard board = Board(root, openMode, 0);
        const ChildResult cut = test_support::RunInChild([&] {
          if (powerCut) {
            test_support::ArmPowerCut(kDatabaseFiles, k);
          } else {
            KillAtWrite(k);
          }
          test_support::RunStationImport(board.Folder);
        });
        ASSERT_TRUE(cut.Signal == SIGKILL || cut.ExitCode == test_support::kPowerCutExit)
            << cut.ExitCode << " " << cut.Stderr;

        board = Board(root, openMode, kFiles);
        const ChildResult next =
            test_support::RunInChild([&] { test_support::RunStationImport(board.Folder); });
        ASSERT_EQ(next.ExitCode, 0) << next.Stdout << next.Stderr
                                    << test_support::ReadBytes(board.Folder + "/TRZINT30.LOG");
        const test_support::DatabaseContents contents =
            test_support::ReadDatabase(root.At("DB") + "/ALLFILES");
        ASSERT_EQ(contents.OpenError, 0);
        EXPECT_TRUE(contents.Report.Ok()) << engine::FormatCheckReport(contents.Report);
        std::set<std::string> names;
        for (const auto& [number, record] : contents.Records) names.emplace(record.FileName());
        EXPECT_EQ(names.size(), static_cast<size_t>(kFiles));
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
