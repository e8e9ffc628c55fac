// Power cuts of the machine that holds the database, and kills inside a recovery and inside a
// rebuild, with real import runs in child processes.
//
// A cut throws away every write that no commit forced (tests/support/power_cut.h). Journaled
// single-user imports (open mode 2) force the journal before anything it protects is written, and
// the files before the normal form goes over the journal: after every cut the next open finds a
// sound database that holds every file whose change was forced whole, and nothing of the file
// being added. Plain imports (open modes 0 and 1) either leave a sound database or one that the
// next open refuses (10010), which the rebuild then mends.
//
// The number of trials comes from TRZ_POWER_CUTS and TRZ_RECOVERY_KILLS (a bounded number otherwise), the
// seed from TRZ_CRASH_SEED (a random one otherwise); both are printed, so that a trial can be replayed.
#include "tests/support/power_cut.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dbtool/tool.h"
#include "engine/check.h"
#include "engine/engine.h"
#include "engine/status.h"
#include "platform/clock.h"
#include "platform/host_file.h"
#include "platform/runtime.h"
#include "tests/support/child_process.h"
#include "tests/support/crash_trials.h"
#include "tests/support/file_database.h"
#include "tests/support/station.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::ChildResult;
using test_support::DatabaseContents;
using test_support::IndexEntry;
using test_support::StationBoard;

const std::string kDatabaseFiles = "ALLFILES.";

int SettingOr(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

unsigned SeedFromEnvironment() {
  const unsigned seed = test_support::TrialSeed();
  std::fflush(stdout);  // before any child is forked with a copy of the buffer
  return seed;
}

// The files forced whole at each forced normal form, in the order of the lines of the power-cut
// layer: the name key's entries then, less SEED.ZIP's.
std::vector<int> ForcedFiles(const std::string& output) {
  std::vector<int> forced;
  const std::string line = "normal form forced, ";
  for (size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) {
    forced.push_back(std::atoi(output.c_str() + at + line.size()) - 1);
  }
  return forced;
}

// The files of the groups committed before the cut: those of the last forced normal form.
int CommittedFiles(const std::string& output) {
  const std::vector<int> forced = ForcedFiles(output);
  return forced.empty() ? 0 : std::max(forced.back(), 0);
}

// In the children of the trials: single-user imports commit their files in groups, ended by the
// size of the change in the page pool of `groupBuffers` buffers (0: the program's own count), by
// the end of the listing, or by the time on a clock that goes on a millisecond at every look at
// it, with groups of `groupMilliseconds` (10000: never; 2: three files, the clock's looks being one a
// file), so that every import of a layout forms the same groups.
int groupBuffers = 0;
int groupMilliseconds = 10000;
void UseTrialGroups() {
  setenv("TRZINT_GROUP_MS", std::to_string(groupMilliseconds).c_str(), 1);
  if (groupBuffers > 0) setenv("TRZINT_PAGE_BUFFERS", std::to_string(groupBuffers).c_str(), 1);
  static int64_t now = 0;
  platform::SetClockHookForTest([] { return now += 1000; });
}

// Hook state of a child; each child has its own copy.
int64_t writesSeen = 0;
int64_t killAt = 0;
std::string killNames = kDatabaseFiles;

// Kills the child before its `atWrite`-th write to the database's files; with `untilNormalForm`
// at the latest before the write that puts the dialog file back into its normal form.
void KillAtDatabaseWrite(int64_t atWrite, bool untilNormalForm,
                         const std::string& names = kDatabaseFiles) {
  writesSeen = 0;
  killNames = names;
  killAt = atWrite;
  static bool limit;
  limit = untilNormalForm;
  platform::SetFaultHook([](platform::FileOp op, int fd, uint64_t position, size_t&) {
    if (op != platform::FileOp::kWrite) return 0;
    const std::string path = test_support::HostPathOf(fd);
    if (path.find(killNames) == std::string::npos) return 0;
    const bool publication =
        path.size() > 4 && path.compare(path.size() - 4, 4, ".DIA") == 0 && position == 1;
    if (++writesSeen == killAt || (limit && publication)) raise(SIGKILL);
    return 0;
  });
}

class PowerCutTest : public ::testing::Test {
 protected:
  void LayOut(uint8_t networkType, uint8_t openMode, int files) {
    Reset();
    std::string seedOutput;
    ASSERT_TRUE(test_support::LayOutTrialStation(board_, networkType, openMode, root_.At("STATION"),
                                                 root_.At("DB"), files, seedOutput))
        << seedOutput;
  }
  void Reset() {
    for (const char* extension : {"DAT", "IX", "DIA"}) {
      std::remove((Spec() + "." + extension).c_str());
    }
    std::filesystem::remove_all(board_.Folder);
  }
  ChildResult Import(void (*prepare)() = nullptr) {
    return test_support::RunInChild([&] {
      UseTrialGroups();
      if (prepare != nullptr) prepare();
      test_support::RunStationImport(board_.Folder);
    });
  }
  // The writes a whole import makes to the database's files.
  int64_t WritesOfAnImport() {
    const ChildResult counted = Import([] {
      test_support::ArmPowerCut(kDatabaseFiles, 0);
      platform::RegisterExitHandler([] {
        const std::string line = "writes " + std::to_string(test_support::PowerCutWrites()) + "\n";
        (void)::write(STDOUT_FILENO, line.data(), line.size());
      });
    });
    EXPECT_EQ(counted.ExitCode, 0) << counted.Stderr;
    groupEnds_ = ForcedFiles(counted.Stdout);
    long long writes = 0;
    const size_t line = counted.Stdout.find("writes ");
    if (line != std::string::npos)
      std::sscanf(counted.Stdout.c_str() + line, "writes %lld", &writes);
    return writes;
  }
  // trzint-db rebuild in a child, killed at its `killAtWrite`-th write to a file whose name holds
  // `names` (0: never).
  ChildResult Rebuild(int64_t killAtWrite = 0, const std::string& names = kDatabaseFiles) {
    return test_support::RunInChild([&] {
      engine::InitializeEngine();
      if (killAtWrite > 0) KillAtDatabaseWrite(killAtWrite, false, names);
      std::ostringstream out, err;
      const int code = dbtool::RunDbTool({"--db", Spec(), "rebuild"}, out, err);
      platform::Exit(code);
    });
  }
  std::string Spec() const { return root_.At("DB") + "/ALLFILES"; }
  // The database after a cut of a plain import: sound, or refused as 10010 by the next open and
  // then mended by the rebuild. True when it was refused.
  bool ExpectSoundOrMended();
  // The database after a cut of a journaled import of `files` files whose child printed `output`:
  // sound, with SEED.ZIP and the files in listing order, exactly those of the groups forced whole,
  // or, with `nextWhole`, also those of the group whose normal form was written but not forced,
  // whole. A group found in part fails. True when that next group is there.
  bool ExpectWholeGroups(const ChildResult& result, int files, bool nextWhole);
  // The uncut import's groups must hold several files, and there must be several groups, for the
  // trials to cut between and inside them.
  void ExpectSeveralGroups(int files) {
    ASSERT_FALSE(groupEnds_.empty());
    int largest = 0, groups = 0;
    for (size_t g = 0, before = 0; g < groupEnds_.size(); ++g) {
      if (groupEnds_[g] == static_cast<int>(before)) continue;
      ++groups;
      largest = std::max(largest, groupEnds_[g] - static_cast<int>(before));
      before = static_cast<size_t>(groupEnds_[g]);
    }
    EXPECT_EQ(groupEnds_.back(), files);
    EXPECT_GE(groups, 2);
    EXPECT_GE(largest, 2);
  }

  test_support::TempFolder root_;
  StationBoard board_;
  std::vector<int> groupEnds_;  // the files forced whole at each normal form of the uncut import
};

bool PowerCutTest::ExpectWholeGroups(const ChildResult& result, int files, bool nextWhole) {
  const int committed = CommittedFiles(result.Stdout);
  const std::vector<std::string> names =
      test_support::ExpectSoundAndWhole(test_support::ReadDatabase(Spec()));
  std::vector<std::string> expected = {"SEED.ZIP"};
  for (int f = 0; f < committed && f < files; ++f) {
    expected.push_back(board_.Names[static_cast<size_t>(f)]);
  }
  if (names == expected) return false;
  // The group whose normal form was written but not yet forced: whole, as the disk kept it.
  const auto next = std::upper_bound(groupEnds_.begin(), groupEnds_.end(), committed);
  if (nextWhole && next != groupEnds_.end()) {
    for (int f = committed; f < *next && f < files; ++f) {
      expected.push_back(board_.Names[static_cast<size_t>(f)]);
    }
  }
  EXPECT_EQ(names, expected) << "groups forced whole end at " << committed << " files";
  return true;
}

bool PowerCutTest::ExpectSoundOrMended() {
  const DatabaseContents after = test_support::ReadDatabase(Spec());
  if (after.OpenError != engine::kIndexOpenFailedOrModified) {
    test_support::ExpectSoundAndWhole(after);
    return false;
  }
  const ChildResult rebuilt = Rebuild();
  EXPECT_EQ(rebuilt.ExitCode, 0) << rebuilt.Stderr;
  test_support::ExpectSoundAndWhole(test_support::ReadDatabase(Spec()));
  return true;
}

TEST_F(PowerCutTest, AJournaledSingleUserImportKeepsEveryFileItForcedAndNothingOfTheNext) {
  const int trials = SettingOr("TRZ_POWER_CUTS", test_support::Scaled(200, 100));
  const unsigned seed = SeedFromEnvironment();
  SCOPED_TRACE("TRZ_CRASH_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  const int files = 6;
  int cut = 0;
  // A pool so small that every file ends its group, groups of three files by their time, and one
  // group of the six files.
  struct Groups {
    int buffers, milliseconds;
  };
  for (const Groups groups : {Groups{8, 10000}, Groups{0, 2}, Groups{0, 10000}}) {
    groupBuffers = groups.buffers;
    groupMilliseconds = groups.milliseconds;
    SCOPED_TRACE("page buffers " + std::to_string(groups.buffers) + ", groups of " +
                 std::to_string(groups.milliseconds) + " ms");
    LayOut(0, 2, files);
    const int64_t writes = WritesOfAnImport();
    ASSERT_GT(writes, files);
    if (groups.milliseconds == 2) ExpectSeveralGroups(files);
    for (int trial = 0; trial < trials / 3; ++trial) {
      const int64_t at = std::uniform_int_distribution<int64_t>(1, writes)(random);
      SCOPED_TRACE("trial " + std::to_string(trial) + ", cut before write " + std::to_string(at));
      LayOut(0, 2, files);
      const ChildResult result = test_support::RunInChild([&] {
        UseTrialGroups();
        test_support::ArmPowerCut(kDatabaseFiles, at);
        test_support::RunStationImport(board_.Folder);
      });
      ASSERT_TRUE(result.ExitCode == test_support::kPowerCutExit || result.ExitCode == 0)
          << result.ExitCode << result.Stderr;
      if (result.ExitCode == test_support::kPowerCutExit) ++cut;
      // SEED.ZIP, then the files in listing order, exactly those of the groups forced whole.
      ExpectWholeGroups(result, files, false);
      if (HasFailure()) return;
    }
  }
  groupBuffers = 0;
  groupMilliseconds = 10000;
  std::printf("power cuts, journaled: %d trials, %d cut, damaged 0\n", trials / 3 * 3, cut);
  EXPECT_GE(cut, trials / 3 * 3 * 9 / 10);
}

// The disks of real machines write back what was not forced yet in any order: any subset of the
// writes (or of their 512-byte sectors) may be on disk when the power goes. A journaled import
// (open mode 2) keeps every file whose change was forced whole and the file being added whole or
// not at all; it is never refused. An import in open mode 1 leaves a sound database or one that
// the next open refuses, which the rebuild mends.
class DiskModelTest : public PowerCutTest,
                      public ::testing::WithParamInterface<test_support::DiskModel> {
 protected:
  // Runs `trials` imports of `files` files in `openMode`, each cut at a random write; `judge`
  // sees the outcome of each.
  template <typename Judge>
  void CutImports(uint8_t openMode, int files, int trials, Judge judge) {
    const unsigned seed = SeedFromEnvironment();
    SCOPED_TRACE("TRZ_CRASH_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    groupMilliseconds = 2;  // open mode 2: two groups of three files
    LayOut(0, openMode, files);
    const int64_t writes = WritesOfAnImport();
    ASSERT_GT(writes, files * 2);
    if (openMode == 2) ExpectSeveralGroups(files);
    for (int trial = 0; trial < trials; ++trial) {
      const int64_t at = std::uniform_int_distribution<int64_t>(1, writes)(random);
      const unsigned keeps = static_cast<unsigned>(random());
      SCOPED_TRACE("trial " + std::to_string(trial) + ", cut before write " + std::to_string(at) +
                   ", disk seed " + std::to_string(keeps));
      LayOut(0, openMode, files);
      const ChildResult result = test_support::RunInChild([&] {
        UseTrialGroups();
        test_support::ArmPowerCut(kDatabaseFiles, at, GetParam(), keeps);
        test_support::RunStationImport(board_.Folder);
      });
      ASSERT_TRUE(result.ExitCode == test_support::kPowerCutExit || result.ExitCode == 0)
          << result.ExitCode << result.Stderr;
      judge(result);
      if (HasFailure()) return;
    }
  }
};

TEST_P(DiskModelTest, AJournaledImportKeepsEveryForcedFileAndTheNextWholeOrNotAtAll) {
  const int trials = SettingOr("TRZ_DISK_CUTS", test_support::Scaled(150, 60));
  const int files = 6;
  int cut = 0, beyond = 0;
  CutImports(2, files, trials, [&](const ChildResult& result) {
    if (result.ExitCode == test_support::kPowerCutExit) ++cut;
    if (ExpectWholeGroups(result, files, true)) ++beyond;
  });
  std::printf(
      "power cuts, journaled, %s: %d trials, %d cut, %d with the group being added whole, "
      "refused 0, damaged 0\n",
      test_support::DiskModelName(GetParam()), trials, cut, beyond);
}

TEST_P(DiskModelTest, AnImportInOpenModeOneIsSoundOrRefusedAndMendedByTheRebuild) {
  const int trials = SettingOr("TRZ_DISK_CUTS", test_support::Scaled(150, 60));
  int sound = 0, refused = 0;
  CutImports(1, 6, trials,
             [&](const ChildResult&) { ++(ExpectSoundOrMended() ? refused : sound); });
  std::printf(
      "power cuts, open mode 1, %s: %d trials, %d sound, %d refused as 10010 and mended, "
      "damaged 0\n",
      test_support::DiskModelName(GetParam()), sound + refused, sound, refused);
}

INSTANTIATE_TEST_SUITE_P(RealDisks, DiskModelTest,
                         ::testing::Values(test_support::DiskModel::kDropping,
                                           test_support::DiskModel::kTorn),
                         [](const ::testing::TestParamInfo<test_support::DiskModel>& model) {
                           return model.param == test_support::DiskModel::kDropping
                                      ? std::string("AnySubsetOfTheWrites")
                                      : std::string("AnySubsetOfTheSectors");
                         });

TEST_F(PowerCutTest, APlainImportLeavesASoundDatabaseOrOneRefusedThatTheRebuildMends) {
  const int trials = SettingOr("TRZ_POWER_CUTS", test_support::Scaled(200, 100));
  const unsigned seed = SeedFromEnvironment();
  SCOPED_TRACE("TRZ_CRASH_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  const int files = 6;
  int sound = 0, refused = 0;
  groupMilliseconds = 2;  // a setting for open mode 2: open modes 0 and 1 commit every file
  for (const uint8_t openMode : {uint8_t{0}, uint8_t{1}}) {
    LayOut(0, openMode, files);
    const int64_t writes = WritesOfAnImport();
    ASSERT_GT(writes, files * 2);
    for (int trial = 0; trial < trials / 2; ++trial) {
      const int64_t at = std::uniform_int_distribution<int64_t>(1, writes)(random);
      SCOPED_TRACE("open mode " + std::to_string(openMode) + ", trial " + std::to_string(trial) +
                   ", cut before write " + std::to_string(at));
      LayOut(0, openMode, files);
      const ChildResult result = test_support::RunInChild([&] {
        UseTrialGroups();
        test_support::ArmPowerCut(kDatabaseFiles, at);
        test_support::RunStationImport(board_.Folder);
      });
      ASSERT_TRUE(result.ExitCode == test_support::kPowerCutExit || result.ExitCode == 0)
          << result.ExitCode << result.Stderr;
      ++(ExpectSoundOrMended() ? refused : sound);
      if (HasFailure()) return;
    }
  }
  std::printf("power cuts, plain: %d trials, %d sound, %d refused as 10010, damaged 0\n",
              sound + refused, sound, refused);
}

// A group that fails is rolled back whole, and told: after the first group is committed, every
// write of the index file fails (a full disk). The fatal line names the unlock, the next open
// rolls the journal back to the first group, and only its files have placeholders. How many files
// the first group holds is read from an uncut import under the same clock.
TEST_F(PowerCutTest, AGroupWhoseCommitFailsIsRolledBackWholeAndLeavesNoPlaceholders) {
  const int files = 6;
  groupMilliseconds = 2;  // groups of a few files
  LayOut(0, 2, files);
  (void)WritesOfAnImport();
  ASSERT_GE(groupEnds_.size(), 2u) << "more than one group";
  const auto firstGroup = static_cast<std::ptrdiff_t>(groupEnds_.front());
  ASSERT_GT(firstGroup, 0);
  ASSERT_LT(firstGroup, files);
  LayOut(0, 2, files);
  const ChildResult failed = test_support::RunInChild([&] {
    UseTrialGroups();
    static int indexSyncs;
    indexSyncs = 0;
    platform::SetFaultHook([](platform::FileOp op, int fd, uint64_t, size_t& count) {
      const std::string path = test_support::HostPathOf(fd);
      if (path.size() < 3 || path.compare(path.size() - 3, 3, ".IX") != 0) return 0;
      if (op == platform::FileOp::kSync) ++indexSyncs;
      if (op == platform::FileOp::kWrite && indexSyncs > 0) count = 0;
      return 0;
    });
    test_support::RunStationImport(board_.Folder);
  });
  groupMilliseconds = 10000;
  EXPECT_NE(failed.ExitCode, 0);
  const std::string log = test_support::ReadBytes(board_.Folder + "/TRZINT30.LOG");
  EXPECT_NE(log.find("Attempted to Unlock Database. Error = "), std::string::npos) << log;
  const std::vector<std::string> names =
      test_support::ExpectSoundAndWhole(test_support::ReadDatabase(Spec()));
  const std::vector<std::string> first(board_.Names.begin(), board_.Names.begin() + firstGroup);
  std::vector<std::string> expected = {"SEED.ZIP"};
  expected.insert(expected.end(), first.begin(), first.end());
  EXPECT_EQ(names, expected);
  std::vector<std::string> placeholders;
  for (const auto& entry : std::filesystem::directory_iterator(board_.Folder + "/AREA")) {
    placeholders.push_back(entry.path().filename().string());
  }
  std::sort(placeholders.begin(), placeholders.end());
  EXPECT_EQ(placeholders, first);
}

// A station that opens a database whose journaled writer was killed recovers its journal; it is
// killed itself at a write of that recovery. The next station recovers.
TEST_F(PowerCutTest, AStationKilledInsideARecoveryLeavesItToTheNext) {
  const int trials = SettingOr("TRZ_RECOVERY_KILLS", test_support::Scaled(40, 20));
  const unsigned seed = SeedFromEnvironment();
  SCOPED_TRACE("TRZ_CRASH_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  const int files = 8;
  LayOut(2, 2, files);
  const int64_t writes = WritesOfAnImport();
  int inRecovery = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const int64_t writerAt = std::uniform_int_distribution<int64_t>(2, writes)(random);
    const int64_t recoveryAt = std::uniform_int_distribution<int64_t>(1, 12)(random);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", writer killed at write " +
                 std::to_string(writerAt) + ", recovery at write " + std::to_string(recoveryAt));
    LayOut(2, 2, files);
    const ChildResult killed = test_support::RunInChild([&] {
      KillAtDatabaseWrite(writerAt, false);
      test_support::RunStationImport(board_.Folder);
    });
    ASSERT_EQ(killed.Signal, SIGKILL) << killed.ExitCode;
    const std::string dialog = test_support::ReadBytes(Spec() + ".DIA");
    if (dialog.size() >= 3 && dialog[1] == '\xD0' && dialog[2] == '\x07') continue;
    const ChildResult recovering = test_support::RunInChild([&] {
      KillAtDatabaseWrite(recoveryAt, true);
      test_support::RunStationImport(board_.Folder);
    });
    ASSERT_EQ(recovering.Signal, SIGKILL) << recovering.ExitCode << recovering.Stderr;
    ++inRecovery;
    test_support::ExpectSoundAndWhole(test_support::ReadDatabase(Spec()));
    if (HasFailure()) return;
  }
  std::printf("kills inside a recovery: %d, recovered %d, damaged 0\n", inRecovery, inRecovery);
  EXPECT_GE(inRecovery, trials / 3);
}

// A plain import killed in the middle of a file leaves the database refused; trzint-db rebuild
// is killed at a write; the next rebuild mends the database.
TEST_F(PowerCutTest, ARebuildKilledAtAnyWriteIsMendedByTheNext) {
  const int trials = SettingOr("TRZ_RECOVERY_KILLS", test_support::Scaled(40, 20));
  const unsigned seed = SeedFromEnvironment();
  SCOPED_TRACE("TRZ_CRASH_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  const int files = 8;
  int killedRebuilds = 0;
  for (int trial = 0; trial < trials; ++trial) {
    LayOut(0, 0, files);
    // Killed at the record write of the fifth file: its change is cut in the middle.
    const ChildResult importer = test_support::RunInChild([&] {
      static uint64_t recordAt;
      recordAt = 6 * 297;
      platform::SetFaultHook([](platform::FileOp op, int fd, uint64_t position, size_t&) {
        if (op == platform::FileOp::kWrite && position == recordAt &&
            test_support::HostPathOf(fd).find("ALLFILES.DAT") != std::string::npos) {
          raise(SIGKILL);
        }
        return 0;
      });
      test_support::RunStationImport(board_.Folder);
    });
    ASSERT_EQ(importer.Signal, SIGKILL);
    ASSERT_EQ(test_support::ReadDatabase(Spec()).OpenError, engine::kIndexOpenFailedOrModified);
    // Every other trial kills it while it builds the new index beside the database (in files
    // named "ALLFILE$"), the others while it writes the new index over the old one.
    const bool beside = trial % 2 == 0;
    const int64_t at = std::uniform_int_distribution<int64_t>(1, beside ? 200 : 6)(random);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", rebuild killed at write " +
                 std::to_string(at) + (beside ? " of all its files" : " of the database"));
    const ChildResult killed = Rebuild(at, beside ? "ALLFILE" : kDatabaseFiles);
    if (killed.Signal == SIGKILL) ++killedRebuilds;
    const ChildResult again = Rebuild();
    EXPECT_EQ(again.ExitCode, 0) << again.Stderr;
    test_support::ExpectSoundAndWhole(test_support::ReadDatabase(Spec()));
    if (HasFailure()) return;
  }
  std::printf("kills inside a rebuild: %d, mended %d, damaged 0\n", killedRebuilds, killedRebuilds);
  EXPECT_GE(killedRebuilds, trials / 3);
}

}  // namespace
