// A power cut after an import run has ended, with the run in a child process: whatever the run
// wrote and did not force is lost (tests/support/power_cut.h). The end of the run and the close
// force the cleared modified byte after everything it covers, so that in open mode 1 (as in the
// journaled mode 2) a single-user database that a run finished opens sound with every file of the
// run. Mode 0 forces nothing at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "engine/check.h"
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
constexpr int kFiles = 6;

std::string databaseFolder;  // for the exit handler of a child
int64_t writesBeforeExit = 0;

// In a child: counts the writes to the database's files and, at the program's exit, after its
// close, writes one more file of the database's name, before which the power goes when
// `cutAt` is that write.
void CutAtExit(int64_t cutAt) {
  test_support::ArmPowerCut(kDatabaseFiles, cutAt);
  platform::RegisterExitHandler([] {
    writesBeforeExit = test_support::PowerCutWrites();
    const std::string line = "writes " + std::to_string(writesBeforeExit) + "\n";
    (void)::write(STDOUT_FILENO, line.data(), line.size());
    const int fd = ::open((databaseFolder + "/ALLFILES.CUT").c_str(), O_CREAT | O_WRONLY, 0644);
    size_t written = 0;
    const uint8_t byte = 0;
    if (fd >= 0) (void)platform::WriteAt(fd, 0, std::span(&byte, 1), written);
  });
}

TEST(PowerCutAfterRun, AFinishedSingleUserImportOpensSoundWithEveryFile) {
  for (const uint8_t openMode : {uint8_t{1}, uint8_t{2}}) {
    SCOPED_TRACE("open mode " + std::to_string(openMode));
    test_support::TempFolder root;
    databaseFolder = root.At("DB");
    StationBoard board;
    std::string seedOutput;
    ASSERT_TRUE(test_support::LayOutTrialStation(board, 0, openMode, root.At("STATION"),
                                                 databaseFolder, kFiles, seedOutput))
        << seedOutput;
    const ChildResult counted = test_support::RunInChild([&] {
      CutAtExit(0);
      test_support::RunStationImport(board.Folder);
    });
    ASSERT_EQ(counted.ExitCode, 0) << counted.Stderr;
    long long writes = 0;
    const size_t line = counted.Stdout.find("writes ");
    ASSERT_NE(line, std::string::npos);
    std::sscanf(counted.Stdout.c_str() + line, "writes %lld", &writes);
    ASSERT_GT(writes, kFiles);  // single-user runs commit their files in groups

    // The same run again on a fresh board, and the power goes right after it.
    std::string again;
    ASSERT_TRUE(test_support::LayOutTrialStation(board, 0, openMode, root.At("STATION2"),
                                                 root.At("DB2"), kFiles, again))
        << again;
    databaseFolder = root.At("DB2");
    const ChildResult cut = test_support::RunInChild([&] {
      CutAtExit(writes + 1);
      test_support::RunStationImport(board.Folder);
    });
    ASSERT_EQ(cut.ExitCode, test_support::kPowerCutExit) << cut.Stdout << cut.Stderr;

    const test_support::DatabaseContents contents =
        test_support::ReadDatabase(root.At("DB2") + "/ALLFILES");
    ASSERT_EQ(contents.OpenError, 0) << "a finished run is not refused after the cut";
    EXPECT_TRUE(contents.Report.Ok()) << engine::FormatCheckReport(contents.Report);
    std::set<std::string> names;
    for (const auto& [number, record] : contents.Records) names.emplace(record.FileName());
    EXPECT_EQ(names.size(), static_cast<size_t>(kFiles + 1)) << "SEED.ZIP and every file";
    const std::set<test_support::IndexEntry> present(contents.Entries.begin(),
                                                     contents.Entries.end());
    for (const auto& [number, record] : contents.Records) {
      for (const test_support::IndexEntry& entry : test_support::EntriesOf(record, number)) {
        EXPECT_EQ(present.count(entry), 1u) << "record " << number << " with all its entries";
      }
    }
  }
}

}  // namespace
