// Journaled imports (open mode 2) stopped dead right after a write of the dialog file, on
// databases whose keys and data file have free chains as a board's deletions leave them: killed
// (SIGKILL), or, every other stop of a single-user run, by a power cut of a disk that had written
// any subset of the sectors not yet forced (tests/support/power_cut.h). The journal left behind is
// replayed by a station that knows only the stored layouts and follows the journal's steps
// (tests/support/rules_replay.h), not by the engine; afterwards the database passes the check,
// the file being added is in it whole or not at all, and after a power cut every file whose
// change was forced whole is in it.
//
// The number of stops comes from TRZ_REPLAY_STOPS (a bounded number otherwise); each round of
// stops lays out a new base and stops its run after every write of the dialog file in turn
// (every n-th when the stops are fewer than the writes). The seed from TRZ_CRASH_SEED (a random
// one otherwise) chooses the order of the free chains; it is printed, so that a trial can be
// replayed.
#include "tests/support/rules_replay.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host_file.h"
#include "platform/runtime.h"
#include "tests/support/child_process.h"
#include "tests/support/crash_trials.h"
#include "tests/support/power_cut.h"
#include "tests/support/station.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::ChildResult;

int SettingOr(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

int Count(const std::string& text, const std::string& line) {
  int count = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
    ++count;
  }
  return count;
}

bool IsDialog(const std::string& path) {
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".DIA") == 0;
}

// Hook state of a child; each child has its own copy.
int64_t dialogWrites = 0;
int64_t stopAfter = 0;
bool stopNow = false;

// Counts the writes of the dialog file; with `after` > 0 the process is killed at its first call
// of the file layer once the `after`-th of them is made.
void WatchDialogWrites(int64_t after) {
  dialogWrites = 0;
  stopAfter = after;
  stopNow = false;
  platform::SetFaultHook([](platform::FileOp op, int fd, uint64_t, size_t&) {
    if (stopNow) raise(SIGKILL);
    if (op == platform::FileOp::kWrite && IsDialog(test_support::HostPathOf(fd))) {
      stopNow = ++dialogWrites == stopAfter;
    }
    return 0;
  });
  platform::RegisterExitHandler([] {
    const std::string line = "dialog writes " + std::to_string(dialogWrites) + "\n";
    (void)::write(STDOUT_FILENO, line.data(), line.size());
  });
}

class RulesReplayTest : public ::testing::Test {
 protected:
  // A seeded base of `networkType` with free chains of `seed`'s order, and a listing of `files`.
  void LayOut(uint8_t networkType, int files, unsigned seed) {
    for (const char* extension : {"DAT", "IX", "DIA"}) {
      std::remove((Spec() + "." + extension).c_str());
    }
    std::filesystem::remove_all(board_.Folder);
    std::string seedOutput;
    ASSERT_TRUE(test_support::LayOutTrialStation(board_, networkType, 2, root_.At("STATION"),
                                                 root_.At("DB"), files, seedOutput))
        << seedOutput;
    test_support::AddFreeChains(Spec(), kFreePages, kFreeRecords, seed);
  }
  ChildResult Import(int64_t stopAfterWrite, bool powerCut = false, unsigned diskSeed = 0) {
    return test_support::RunInChild([&] {
      if (powerCut) {
        test_support::ArmPowerCut("ALLFILES.", 0, test_support::DiskModel::kTorn, diskSeed);
        test_support::CutAfterDialogWrite(stopAfterWrite);
      } else {
        WatchDialogWrites(stopAfterWrite);
      }
      test_support::RunStationImport(board_.Folder);
    });
  }
  std::string Spec() const { return root_.At("DB") + "/ALLFILES"; }

  static constexpr int kFreePages = 8;
  static constexpr int kFreeRecords = 5;
  test_support::TempFolder root_;
  test_support::StationBoard board_;
};

TEST_F(RulesReplayTest, AJournalReplayedByTheLayoutsAloneLeavesTheFileBeingAddedWholeOrAbsent) {
  const int stops = SettingOr("TRZ_REPLAY_STOPS", test_support::Scaled(40, 24));
  const unsigned seed = test_support::TrialSeed();
  SCOPED_TRACE("TRZ_CRASH_SEED=" + std::to_string(seed));
  const int files = 16;
  int done = 0, replayed = 0, records = 0, cuts = 0;
  for (int round = 0; done < stops; ++round) {
    // Single-user and network stations in turn.
    const uint8_t networkType = round % 2 == 0 ? 0 : 2;
    LayOut(networkType, files, seed + static_cast<unsigned>(round));
    const ChildResult whole = Import(0);
    ASSERT_EQ(whole.ExitCode, 0) << whole.Stderr;
    long long writes = 0;
    const size_t line = whole.Stdout.find("dialog writes ");
    ASSERT_NE(line, std::string::npos) << whole.Stdout;
    std::sscanf(whole.Stdout.c_str() + line, "dialog writes %lld", &writes);
    ASSERT_GT(writes, files);
    const int left = stops - done;
    const int64_t stride = left >= writes ? 1 : writes / left;
    for (int64_t at = 1 + round % stride; at <= writes && done < stops; at += stride, ++done) {
      SCOPED_TRACE("round " + std::to_string(round) + " (network type " +
                   std::to_string(networkType) + "), stopped after dialog write " +
                   std::to_string(at) + " of " + std::to_string(writes));
      const bool powerCut = networkType == 0 && at % 2 == 0;
      SCOPED_TRACE(powerCut ? "power cut" : "killed");
      LayOut(networkType, files, seed + static_cast<unsigned>(round));
      const ChildResult stopped = Import(at, powerCut, seed ^ static_cast<unsigned>(at));
      ASSERT_TRUE(stopped.Signal == SIGKILL || stopped.ExitCode == test_support::kPowerCutExit ||
                  stopped.ExitCode == 0)
          << stopped.ExitCode << stopped.Stderr;
      if (stopped.ExitCode == test_support::kPowerCutExit) ++cuts;
      const test_support::RulesReplay replay = test_support::ReplayJournalByTheRules(Spec());
      ASSERT_FALSE(replay.Refused) << replay.Refusal;
      if (replay.Found) ++replayed;
      records += replay.Records;
      const std::vector<std::string> names =
          test_support::ExpectSoundAndWhole(test_support::ReadDatabase(Spec(), true));
      // SEED.ZIP and the first files of the listing: those finished, and the one being added
      // when it was finished too. Records taken from the free chain hold them out of order.
      ASSERT_FALSE(names.empty());
      ASSERT_LE(names.size(), board_.Names.size() + 1);
      std::vector<std::string> expected = {"SEED.ZIP"};
      expected.insert(expected.end(), board_.Names.begin(),
                      board_.Names.begin() + static_cast<std::ptrdiff_t>(names.size() - 1));
      std::vector<std::string> stored = names;
      std::sort(stored.begin(), stored.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(stored, expected) << "the stored files are the first of the listing";
      const auto forced = static_cast<size_t>(Count(stopped.Stdout, "normal form forced"));
      EXPECT_GE(names.size(), 1 + std::min(forced, board_.Names.size())) << "a forced file lost";
      if (HasFailure()) return;
    }
  }
  std::printf(
      "stops after a dialog write: %d (%d of them power cuts), journals replayed by the "
      "layouts %d (%d records), damaged 0\n",
      done, cuts, replayed, records);
}

}  // namespace
