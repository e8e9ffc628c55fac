// Three importers in open mode 0 on one network database, each a process of its own; one of them
// is killed at a random moment of its import, the others go on. The one killed may leave the
// modified byte set and a change half on disk: the survivors' next write lock then refuses the
// database with 10010 instead of building on it, and so does the next open. In every trial the
// database is either refused with 10010 (and the rebuild then gives a sound one) or sound, with
// every file a survivor added stored once; never a database that opens and is damaged. The
// database exists before each trial (a station killed while it creates the database is another
// story).
//
// Trials: TRZ_KILL_TRIALS (default a few; `make long-trials` runs many), seed TRZ_CRASH_SEED
// (default a random one); the seed is printed, so that a failing run can be repeated.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/crash_trials.h"
#include "tests/support/file_database.h"
#include "tests/support/station.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::BuiltProgram;
using test_support::ChildResult;
using test_support::CountWrites;
using test_support::KillAtWrite;
using test_support::LogLinesWithoutSummaries;
using test_support::RunningChild;
using test_support::Scaled;
using test_support::StationBoard;

constexpr int kDeadlineSeconds = 300;
constexpr int kStations = 3;
// A survivor meets the modified byte the killed station left at its next lock, or at its open
// when it opens after the kill.
const std::string kRefusedLock = "Attempted to Lock Database. Error = 10010";
const std::string kRefusedOpen = "Unable to open file database. Error = 10010";

int64_t Setting(const char* name, int64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoll(value, nullptr, 10) : fallback;
}

class KilledPlainStation : public ::testing::Test {
 protected:
  // Station s (1..3) imports `files` names of its own, "A", "B" or "C" and a number.
  void LayOut(int files) {
    std::filesystem::remove_all(root_.At("DB"));
    test_support::MakeFolder(root_.At("DB"));
    boards_.clear();
    for (int s = 1; s <= kStations; ++s) {
      StationBoard board;
      board.Folder = root_.At("S" + std::to_string(s));
      std::filesystem::remove_all(board.Folder);
      board.DatabasePath = root_.At("DB") + "/";
      board.NetworkType = 2;
      board.OpenMode = 0;
      board.StationSetting = static_cast<uint8_t>(s);
      board.Names =
          test_support::NumberedNames(std::string(1, static_cast<char>('A' + s - 1)), 1, files);
      test_support::LayOutStation(board);
      boards_.push_back(board);
    }
    // The database exists before the trial, with one file: the kill falls into an import, not
    // into the creation of the database.
    StationBoard seed = boards_[0];
    seed.Folder = root_.At("SEED");
    std::filesystem::remove_all(seed.Folder);
    seed.Names = {"SEED.ZIP"};
    test_support::LayOutStation(seed);
    const ChildResult seeded =
        test_support::RunInChild([&] { test_support::RunStationImport(seed.Folder); });
    ASSERT_EQ(seeded.ExitCode, 0) << seeded.Stderr;
  }
  std::string Spec() const { return root_.At("DB") + "/ALLFILES"; }
  ChildResult RunTool(const std::vector<std::string>& arguments) {
    std::vector<std::string> line = {"--db", Spec()};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return test_support::RunProgram(BuiltProgram("trzint-db"), line, root_.Path(), {},
                                    kDeadlineSeconds);
  }

  test_support::TempFolder root_;
  std::vector<StationBoard> boards_;
};

TEST_F(KilledPlainStation, SurvivorsRefuseWith10010OrLeaveASoundDatabase) {
  const int files = Scaled(40, 20);
  const int64_t trials = Setting("TRZ_KILL_TRIALS", Scaled(8, 5));
  const unsigned seed = test_support::TrialSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  // The writes of one whole import: the moments a kill can choose from.
  LayOut(files);
  if (HasFatalFailure()) return;
  const ChildResult whole = test_support::RunInChild([&] {
    CountWrites();
    test_support::RunStationImport(boards_[0].Folder);
  });
  ASSERT_EQ(whole.ExitCode, 0) << whole.Stderr;
  const int64_t writes = test_support::WritesOf(whole);
  ASSERT_GT(writes, 0) << whole.Stdout;

  int refused = 0, sound = 0, damaged = 0, kills = 0;
  for (int64_t trial = 0; trial < trials; ++trial) {
    LayOut(files);
    if (HasFatalFailure()) return;
    const int killed = static_cast<int>(random() % kStations);
    const int64_t atWrite = std::uniform_int_distribution<int64_t>(1, writes)(random);
    const bool tear = random() % 2 == 0;
    SCOPED_TRACE("trial " + std::to_string(trial) + ": station " + std::to_string(killed + 1) +
                 " killed at write " + std::to_string(atWrite) + (tear ? ", half of it" : ""));
    test_support::StartingGate gate;
    std::vector<std::unique_ptr<RunningChild>> children;
    for (int s = 0; s < kStations; ++s) {
      children.push_back(std::make_unique<RunningChild>([&, s] {
        gate.Pass();
        if (s == killed) KillAtWrite(atWrite, tear);
        test_support::RunStationImport(boards_[static_cast<size_t>(s)].Folder);
      }));
    }
    gate.Open(kStations);
    std::map<int, bool> survivorRefused;
    for (int s = 0; s < kStations; ++s) {
      const ChildResult ended = children[static_cast<size_t>(s)]->Wait(kDeadlineSeconds);
      if (s == killed) {
        if (ended.Signal == SIGKILL) ++kills;
        continue;
      }
      EXPECT_GE(ended.ExitCode, 0) << "a survivor ends by itself: " << ended.Stderr;
      const std::vector<std::string> lines =
          LogLinesWithoutSummaries(boards_[static_cast<size_t>(s)].Folder + "/TRZINT30.LOG");
      // Nothing but the refusal: no duplicate of a name only this station has, no other failure.
      for (const std::string& line : lines) {
        EXPECT_TRUE(line == kRefusedLock || line == kRefusedOpen) << line;
      }
      survivorRefused[s] = !lines.empty();
    }

    const test_support::DatabaseContents contents = test_support::ReadDatabase(Spec());
    if (contents.OpenError == 10010) {
      ++refused;
      const ChildResult rebuilt = RunTool({"rebuild"});
      EXPECT_EQ(rebuilt.ExitCode, 0) << rebuilt.Stdout << rebuilt.Stderr;
      const ChildResult check = RunTool({"check"});
      EXPECT_EQ(check.ExitCode, 0) << check.Stdout;
      continue;
    }
    ASSERT_EQ(contents.OpenError, 0);
    for (const auto& [s, wasRefused] : survivorRefused) {
      EXPECT_FALSE(wasRefused) << "a refusal without a set modified byte at the next open";
    }
    const ChildResult check = RunTool({"check"});
    if (check.ExitCode == 0 && contents.Report.Ok()) {
      ++sound;
    } else {
      ++damaged;
      ADD_FAILURE() << "a database that opens and is damaged:\n" << check.Stdout;
    }
    // Every file a survivor added is stored once.
    std::map<std::string, int> stored;
    for (const auto& [number, record] : contents.Records) ++stored[std::string(record.FileName())];
    for (const auto& [s, wasRefused] : survivorRefused) {
      for (const std::string& name : boards_[static_cast<size_t>(s)].Names) {
        EXPECT_EQ(stored[name], 1) << name;
      }
    }
  }
  std::printf("kill trials: %lld, killed %d, refused as 10010 %d, sound %d, damaged %d\n",
              static_cast<long long>(trials), kills, refused, sound, damaged);
  std::fflush(stdout);
  EXPECT_EQ(damaged, 0);
  EXPECT_GE(kills, static_cast<int>(trials / 2)) << "most trials end in a kill";
}

}  // namespace
