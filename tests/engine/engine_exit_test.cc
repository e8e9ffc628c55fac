/*
 * Runs the engine in child processes, because its state is global and one test needs to see how a
 * process ends. The first test fills that state with other values, initializes the engine and
 * compares what the child prints. The second changes a keyed file under its write lock, ends the
 * child through the exit handlers or with _exit, and then examines the files left on disk from the
 * parent.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/check.h"
#include "engine/engine.h"
#include "engine/insert.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/lock_driver.h"
#include "engine/lock/write_lock.h"
#include "engine/records.h"
#include "engine/status.h"
#include "platform/heap.h"
#include "platform/runtime.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/temp_folder.h"

namespace engine {
namespace {

using test_support::ChildResult;
using test_support::ReadBytes;
using test_support::RunInChild;
using test_support::TempFolder;

TEST(EngineInitialization, ResetsTheEngineState) {
  // Single-user operation and a network each set one of the two network answers.
  struct Case {
    const char* name;
    NetworkMode mode;
  };
  for (const Case& c : {Case{"single user", NetworkMode::kSingleUser},
                        Case{"network type 3", NetworkMode::kNetwork}}) {
    SCOPED_TRACE(c.name);
    const ChildResult child = RunInChild([&c] {
      CommitOnFirstChange = true;
      NetType = 3;
      NetMode = c.mode;
      StationNumber = 7;
      StationLimit = 9;
      DriveNotReady = true;
      Fail(kDosError);
      InitializeEngine();
      // Six zeros, then two ones: the last pair are EngineOk, true again after the Fail above, and
      // an empty OpenFiles.
      std::printf("%d %d %d %d %d %d %d %d", CommitOnFirstChange, SingleUser(), NetworkActive(),
                  StationNumber, StationLimit, DriveNotReady, EngineOk, OpenFiles == nullptr);
    });
    EXPECT_EQ(child.ExitCode, 0);
    EXPECT_EQ(child.Stdout, "0 0 0 0 0 0 1 1");
  }
}

void SayHandlerRan() {
  std::printf("[handler saw %s]", OpenFiles == nullptr ? "no open file" : "an open file");
  std::fflush(stdout);
}

// A program that ends while it holds the write lock in the middle of an import: the engine's exit
// handler writes what is pending, releases the lock and closes the file, before the handlers that
// were registered earlier run.
struct EndCase {
  const char* name;
  bool runHandlers;  // through Exit (fatal log line, run-time error) or killed without them
  bool modifiedByte;
  int32_t entries;
};

const EndCase kEndCases[] = {
    {"ending through the exit handlers", true, false, 1},
    {"killed: nothing runs, the file stays marked", false, true, 0},
};

TEST(EngineExit, ClosesTheDatabaseCleanlyOnEveryEnding) {
  for (const EndCase& c : kEndCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string spec = folder.At("ALLFILES");
    const ChildResult child = RunInChild([&c, &spec] {
      // Registered ahead of the engine calls, so it runs after the engine's exit handler and
      // should find OpenFiles already null.
      platform::RegisterExitHandler(SayHandlerRan);
      InitializeEngine();
      SelectNetwork(false);
      StartEngine(static_cast<int32_t>(platform::HeapFree() - 25000));
      KeyedFile* file = nullptr;
      CreateKeyedFile(file, spec, test_support::kFileRecordLength, 6, test_support::kSixKeys);
      // Exit codes 10 and 11 tell the parent which step failed, since both planned endings return
      // 0.
      if (!EngineOk) std::exit(10);
      LockKeyedFile(*file);
      int32_t number = 0;
      const std::vector<uint8_t> record(test_support::kFileRecordLength, 'r');
      AddRecordLocked(*file, number, record);
      InsertKey(*file, 1, number, "GAMEZIP");
      if (!EngineOk) std::exit(11);
      std::fputs("[locked, changed]", stdout);
      std::fflush(stdout);
      // _exit skips the exit handlers and the flushing of stdio, so the text above has to be
      // flushed before this point.
      if (!c.runHandlers) _exit(0);
      platform::Exit(0);
    });
    EXPECT_EQ(child.ExitCode, 0);
    EXPECT_EQ(child.Stdout,
              c.runHandlers ? "[locked, changed][handler saw no open file]" : "[locked, changed]");
    const std::string data = ReadBytes(spec + ".DAT");
    // The modified byte is at offset 20, so at least 21 bytes must be there before it is indexed.
    ASSERT_GE(data.size(), 21u);
    EXPECT_EQ(data[20] != 0, c.modifiedByte);
    const CheckReport report = CheckKeyedFile(spec);
    EXPECT_EQ(report.Data.ModifiedByte, c.modifiedByte);
    // A killed child leaves the file marked, so its report need not be Ok and its entry count is
    // not compared. After a clean ending key 1 holds the one GAMEZIP entry.
    if (c.runHandlers) {
      EXPECT_TRUE(report.Ok()) << FormatCheckReport(report);
      ASSERT_FALSE(report.Keys.empty());
      EXPECT_EQ(report.Keys[0].Entries, c.entries);
    }
  }
}

}  // namespace
}  // namespace engine
