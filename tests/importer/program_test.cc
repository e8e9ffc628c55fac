/*
 * Checks how the importer starts and ends, as seen from outside the process. StartFileEngine,
 * WriteFatalLog and the signal handling are called inside a child process, since they may end the
 * process and since the tests change the environment, the heap budget and the engine's globals.
 * The later tests run the built trzint in a temporary folder and look at its exit code, its output
 * and the files it leaves. TRZINT30.LOG is written to the current folder, so tests that look for
 * it work in a folder of their own.
 */
#include "importer/program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "engine/page_pool.h"
#include "engine/status.h"
#include "importer/bbs_config.h"
#include "importer/log.h"
#include "platform/heap.h"
#include "platform/host_file.h"
#include "platform/runtime.h"
#include "platform/version.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace importer {
namespace {

using test_support::BuiltProgram;
using test_support::ChildResult;
using test_support::PathExists;
using test_support::RunInChild;
using test_support::RunProgram;
using test_support::ScopedCurrentFolder;
using test_support::TempFolder;
using test_support::WriteBytes;

// Leaves a mark on stdout that shows whether, how often and where in the output the exit handlers
// ran. The flush puts it out at once, so that its place in the output is its place in time.
void MarkExit() {
  std::fputs("[exit handler]", stdout);
  std::fflush(stdout);
}

struct PoolSettingCase {
  const char* name;
  const char* setting;  // TRZINT_PAGE_BUFFERS, or nullptr for unset
  int buffers;
};

const PoolSettingCase kPoolSettingCases[] = {
    {"unset: the default", nullptr, kDefaultPageBuffers},
    {"empty: the default", "", kDefaultPageBuffers},
    {"the board's own 10", "10", 10},
    {"the smallest", "8", 8},
    {"a larger pool", "3000", 3000},
};

TEST(StartFileEngine, TakesTheBuffersAskedFor) {
  for (const PoolSettingCase& c : kPoolSettingCases) {
    SCOPED_TRACE(c.name);
    const ChildResult child = RunInChild([&] {
      if (c.setting == nullptr) {
        unsetenv(kPageBuffersSetting);
      } else {
        setenv(kPageBuffersSetting, c.setting, 1);
      }
      // The drop in free heap must be exactly the buffers: a setting of 10 has to print 10, 1 and
      // 10 * kPageBufferBytes, so anything else that start-up charged to the heap and kept would
      // show here.
      const int64_t before = platform::HeapFree();
      StartFileEngine();
      std::printf("%d %d %lld", engine::PageCount, engine::EngineOk ? 1 : 0,
                  static_cast<long long>(before - platform::HeapFree()));
    });
    EXPECT_EQ(child.ExitCode, 0);
    EXPECT_EQ(child.Stdout, std::to_string(c.buffers) + " 1 " +
                                std::to_string(int64_t{c.buffers} * engine::kPageBufferBytes));
  }
}

TEST(StartFileEngine, ASettingThatIsNoCountOfBuffersIsLoggedAsFatal) {
  // 7 and 32001 lie one step outside the range 8 to 32000; 12x shows that a leading number is not
  // enough.
  for (const char* setting : {"7", "32001", "many", "-5", "12x"}) {
    SCOPED_TRACE(setting);
    TempFolder folder;
    ScopedCurrentFolder current(folder.Path());
    const ChildResult child = RunInChild([&] {
      setenv(kPageBuffersSetting, setting, 1);
      StartFileEngine();
      // Reached only if StartFileEngine returns; the mark and code 3 then break the checks below,
      // which want no output and code 1.
      std::fputs("[went on]", stdout);
      std::exit(3);
    });
    const std::string message =
        std::string("TRZINT_PAGE_BUFFERS must be a count of page buffers from 8 to 32000: ") +
        setting;
    EXPECT_EQ(child.ExitCode, 1);
    EXPECT_EQ(child.Stdout, "");
    // rfind with position 0 is a prefix test, as it can match nowhere but at the start. stderr
    // carries the program's name before the message, the log does not.
    EXPECT_EQ(child.Stderr.rfind("trzint: " + message, 0), 0u) << child.Stderr;
    EXPECT_EQ(test_support::ReadBytes(folder.At("TRZINT30.LOG")), message + "\r\n");
  }
}

TEST(StartFileEngine, AHeapTooSmallForTheBuffersAskedForTakesWhatFits) {
  const ChildResult child = RunInChild([] {
    setenv(kPageBuffersSetting, "3000", 1);
    // Room for 100 buffers and 100 bytes over: the pool shrinks from the 3000 asked for to 100
    // instead of failing.
    platform::SetHeapBudget(100 * engine::kPageBufferBytes + 100);
    StartFileEngine();
    std::printf("%d", engine::PageCount);
  });
  EXPECT_EQ(child.ExitCode, 0);
  EXPECT_EQ(child.Stdout, "100");
}

TEST(StartFileEngine, GoesOnWhenEightBuffersFitInLessThanTheReserve) {
  const ChildResult child = RunInChild([] {
    // Eight is the least the pool may shrink to, so this heap must still be enough to start.
    platform::SetHeapBudget(8 * engine::kPageBufferBytes + 100);
    StartFileEngine();
    std::printf("%d", engine::PageCount);
  });
  EXPECT_EQ(child.ExitCode, 0);
  EXPECT_EQ(child.Stdout, "8");
}

TEST(StartFileEngine, SaysNotEnoughMemoryAndEndsWithCodeOne) {
  TempFolder folder;
  ScopedCurrentFolder current(folder.Path());
  const ChildResult child = RunInChild([] {
    platform::RegisterExitHandler(MarkExit);
    // One buffer short of the minimum of eight: the 2450 bytes on top of seven do not make
    // another.
    platform::SetHeapBudget(7 * engine::kPageBufferBytes + 2450);
    StartFileEngine();
    std::fputs("[went on]", stdout);
    std::exit(3);
  });
  EXPECT_EQ(child.ExitCode, 1) << "a run without memory failed";
  EXPECT_EQ(child.Stdout, "[exit handler]Not Enough Memory\n");
  EXPECT_EQ(child.Stderr, "");
  EXPECT_FALSE(PathExists(folder.At("TRZINT30.LOG"))) << "nothing is logged";
}

// The way the main loop waits: it looks at the signal flag where it looks for a key.
void WaitForASignalLikeTheMainLoop() {
  // Tells the parent that the signal flags are in place; without the flush the text could stay in
  // the buffer and the parent would wait in vain.
  std::fputs("[waiting]", stdout);
  std::fflush(stdout);
  while (platform::PendingSignal() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  platform::ExitForSignal(platform::PendingSignal());
}

TEST(ProgramEnd, ASignalEndsTheProgramThroughTheExitHandlersOnce) {
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(number);
    test_support::RunningChild child([] {
      platform::RegisterExitHandler(MarkExit);
      engine::InitializeEngine();
      // Must come before [waiting] is printed: a signal sent earlier would meet the default action
      // and kill the child.
      platform::InstallSignalFlags();
      WaitForASignalLikeTheMainLoop();
    });
    ASSERT_TRUE(child.WaitForOutput("[waiting]"));
    child.SendSignal(number);
    const ChildResult result = child.Wait();
    EXPECT_EQ(result.Signal, 0) << "the signal only set a flag";
    // This is how a shell reports a death by signal: SIGHUP gives 129, SIGINT 130 and SIGTERM 143.
    // Signal 0 above means that the child exited by itself.
    EXPECT_EQ(result.ExitCode, 128 + number);
    EXPECT_EQ(result.Stdout, "[waiting][exit handler]");
  }
}

// WriteFatalLog must not return, or [went on] would follow on stdout. The exact match there also
// shows that the handler ran a single time.
TEST(ProgramEnd, AFatalLogLineEndsTheProgramThroughTheExitHandlersOnce) {
  TempFolder folder;
  ScopedCurrentFolder current(folder.Path());
  const ChildResult child = RunInChild([] {
    platform::RegisterExitHandler(MarkExit);
    engine::InitializeEngine();
    WriteFatalLog("Error Creating Database Error = 9900");
    std::fputs("[went on]", stdout);
  });
  EXPECT_EQ(child.ExitCode, 1);
  EXPECT_EQ(child.Stdout, "[exit handler]");
  EXPECT_EQ(test_support::ReadBytes(folder.At("TRZINT30.LOG")),
            "Error Creating Database Error = 9900\r\n");
}

TEST(ProgramEnd, TellsOnceWhichVariableMapsAnUnmappedDrive) {
  const ChildResult child = RunInChild([] {
    unsetenv("TRZINT_DRIVE_Q");
    platform::RegisterExitHandler(ShowDriveNotice);
    bool folderMissing = false;
    uint8_t attributes = 0;
    // The results are not looked at; the calls are made for their side effect, as two failed
    // lookups on Q: must still give one line at exit.
    platform::GetAttributes("Q:\\TR3\\DB\\ALLFILES.DAT", attributes, folderMissing);
    platform::GetAttributes("Q:\\TR3\\DB\\ALLFILES.IX", attributes, folderMissing);
    platform::Exit(0);
  });
  EXPECT_EQ(child.ExitCode, 0);
  EXPECT_EQ(std::count(child.Stderr.begin(), child.Stderr.end(), '\n'), 1) << child.Stderr;
  EXPECT_NE(child.Stderr.find("TRZINT_DRIVE_Q"), std::string::npos) << child.Stderr;
}

TEST(ProgramEnd, NoNoticeWhenNoDriveWasMissing) {
  const ChildResult child = RunInChild([] {
    platform::RegisterExitHandler(ShowDriveNotice);
    platform::Exit(0);
  });
  EXPECT_EQ(child.Stderr, "");
}

// The built program in a folder of its own.
class Trzint : public ::testing::Test {
 protected:
  // Fills in the settings that WriteConfig later writes out. ADD_FAILURE marks the test as failed
  // without leaving the constructor, where an ASSERT macro cannot be used.
  Trzint() {
    config_.SetUploaderFirstName("Demo");
    config_.SetUploaderLastName("Sysop");
    config_.SetDatabasePath("DB\\");
    config_.SetStationSetting(1);
    if (!PathExists(BuiltProgram("trzint"))) ADD_FAILURE() << "build trzint first";
  }
  ChildResult Run(const std::vector<std::pair<std::string, std::string>>& settings = {}) {
    return RunProgram(BuiltProgram("trzint"), {}, folder_.Path(), settings);
  }
  // Writes the leading bytes of the configuration; a smaller count makes a file that is cut short.
  // The count must not exceed the length of config_.Bytes, or the end iterator would run past it.
  void WriteConfig(size_t bytes = kBbsConfigBytes) {
    WriteBytes(folder_.At("MAKETARR.DAT"),
               std::string(config_.Bytes.begin(), config_.Bytes.begin() + bytes));
  }
  TempFolder folder_;
  BbsConfig config_;
};

TEST_F(Trzint, WithoutTheConfigurationEndsWithRunTimeError2) {
  // CDROM.DIR is missing as well, yet the error names MAKETARR.DAT, so the configuration is read
  // first.
  const ChildResult result = Run();
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_EQ(result.Stderr, "trzint: run-time error 2: MAKETARR.DAT: file not found\n");
  EXPECT_FALSE(PathExists(folder_.At("TRZINT30.LOG")));
}

TEST_F(Trzint, AShortConfigurationEndsWithRunTimeError100) {
  WriteConfig(5000);
  const ChildResult result = Run();
  EXPECT_EQ(result.ExitCode, 100);
  EXPECT_EQ(result.Stderr.rfind("trzint: run-time error 100: MAKETARR.DAT: read past end", 0), 0u)
      << result.Stderr;
  EXPECT_EQ(std::count(result.Stderr.begin(), result.Stderr.end(), '\n'), 1);
  EXPECT_FALSE(PathExists(folder_.At("TRZINT30.LOG")));
}

TEST_F(Trzint, ASmallHeapSaysNotEnoughMemory) {
  WriteConfig();
  // An empty listing is enough to get past the check for a missing one, which leaves the heap as
  // the thing that stops the run.
  WriteBytes(folder_.At("CDROM.DIR"), "");
  const ChildResult result = Run({{"TRZINT_HEAP_BYTES", "15000"}});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_NE(result.Stdout.find("Not Enough Memory\n"), std::string::npos) << result.Stdout;
  EXPECT_EQ(result.Stderr, "");
  EXPECT_FALSE(PathExists(folder_.At("TRZINT30.LOG")));
  EXPECT_FALSE(PathExists(folder_.At("DB"))) << "nothing after the pool was started";
}

TEST_F(Trzint, AMissingListingIsToldBeforeAnythingElseHappens) {
  // Before the screen opens and before the database is touched: the operator has typed nothing.
  WriteConfig();
  const ChildResult result = Run();
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_EQ(result.Stderr, "trzint: run-time error 2: CDROM.DIR: cannot open: file not found\n");
  EXPECT_EQ(result.Stdout, "") << "the screen was never opened";
  EXPECT_FALSE(PathExists(folder_.At("DB")));
  EXPECT_FALSE(PathExists(folder_.At("TRZINT30.LOG")));
}

TEST(TrzintCommandLine, HelpAndVersionEndWithZeroAnythingElseWithTheUsage) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string stdoutStart;  // what stdout begins with
    std::string stderrStart;
  };
  const Case cases[] = {
      {"--help", {"--help"}, 0, "Usage: trzint [--help | --version]\n", ""},
      {"--version", {"--version"}, 0, "trzint " + std::string(platform::kVersion) + "\n", ""},
      {"an unknown option",
       {"--force"},
       2,
       "",
       "trzint: unexpected argument \"--force\"\nUsage: trzint [--help | --version]\n"},
      {"a file name", {"CDROM.DIR"}, 2, "", "trzint: unexpected argument \"CDROM.DIR\"\n"},
      {"--help with more", {"--help", "x"}, 2, "", "trzint: unexpected argument \"--help\"\n"},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult result = RunProgram(BuiltProgram("trzint"), c.arguments, folder.Path());
    EXPECT_EQ(result.ExitCode, c.exitCode);
    EXPECT_EQ(result.Stdout.rfind(c.stdoutStart, 0), 0u) << result.Stdout;
    // Every string starts with the empty string, so the prefix test alone would pass on any
    // output; an empty expectation needs this exact check.
    if (c.stdoutStart.empty()) {
      EXPECT_EQ(result.Stdout, "");
    }
    EXPECT_EQ(result.Stderr.rfind(c.stderrStart, 0), 0u) << result.Stderr;
    if (c.stderrStart.empty()) {
      EXPECT_EQ(result.Stderr, "");
    }
  }
  EXPECT_FALSE(PathExists(folder.At("TRZINT30.LOG"))) << "nothing ran";
}

}  // namespace
}  // namespace importer
