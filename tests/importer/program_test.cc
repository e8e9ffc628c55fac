/*
 * Checks how the program starts, how many page buffers it takes and how it ends. The buffer count
 * is tested first as plain arithmetic in DefaultPageBuffers and then through StartFileEngine,
 * where the environment setting, the index file and the heap budget act together. Tests that
 * change the environment, the heap or the exit handlers do so in a child process, because that
 * state belongs to a whole process and some of these paths end it. The last part runs the built
 * programs and compares exit codes, output, error text and the log.
 */
#include "importer/program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "board/bbs_config.h"
#include "engine/engine.h"
#include "engine/page_pool.h"
#include "engine/status.h"
#include "importer/command_line.h"
#include "importer/log.h"
#include "platform/heap.h"
#include "platform/host_file.h"
#include "platform/options.h"
#include "platform/runtime.h"
#include "platform/version.h"
#include "tests/support/child_process.h"
#include "tests/support/file_database.h"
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

// Leaves a mark in the child's output when the exit handlers run; a second run would show as a
// second mark. The flush keeps the mark in its place among the other output.
void MarkExit() {
  std::fputs("[exit handler]", stdout);
  std::fflush(stdout);
}

constexpr int64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = uint64_t{1} << 30;

TEST(DefaultPageBuffers, FollowsTheIndexFileUpToTheCapAndLeavesTheHeapRoom) {
  struct Case {
    const char* name;
    uint64_t indexBytes;
    int64_t heapFree;
    int32_t buffers;
  };
  const int64_t heap = platform::kDefaultHeapBytes;
  // One buffer for each 192 KiB of index file, rounded down: 600 MiB give 3200, and 1 GiB gives
  // 5461 with a remainder.
  const uint64_t perBuffer = kIndexBytesPerPageBuffer;
  // The rule works between a floor of 1400 and a cap of 5600. A heap of 8 MiB less the 2 MiB kept
  // free leaves 6291456 bytes, which at 2451 each hold 2566 buffers. With 4 MiB only 855 would
  // fit, so the floor applies.
  const Case cases[] = {
      {"no index file: a new database", 0, heap, 1400},
      {"a small database", 20 * kMiB, heap, 1400},
      {"just below the size where the rule passes 1400", 1401 * perBuffer - 1, heap, 1400},
      {"the first size above 1400", 1401 * perBuffer, heap, 1401},
      {"a medium database: a buffer per 192 KiB", 600 * kMiB, heap, 3200},
      {"1 GiB", kGiB, heap, 5461},
      {"the cap itself", 5600 * perBuffer, heap, 5600},
      {"beyond the cap", 4 * kGiB, heap, 5600},
      {"a file larger than any count", uint64_t{1} << 50, heap, 5600},
      {"a heap of 8 MiB keeps 2 MiB free", 4 * kGiB, 8 * kMiB, (6 * kMiB) / 2451},
      {"a heap that leaves room for less than 1400: still 1400", 4 * kGiB, 4 * kMiB, 1400},
      {"a heap below the room: still 1400", 4 * kGiB, kMiB, 1400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DefaultPageBuffers(c.indexBytes, c.heapFree), c.buffers);
  }
  // The largest default fits the default heap with its room: 5600 buffers take 13.7 MB.
  EXPECT_LE(int64_t{kMostDefaultPageBuffers} * engine::kPageBufferBytes + kHeapLeftByLargerPool,
            heap);
}

// The board's configuration of a database in DB\ of the current folder, its index file made
// `indexBytes` long (a sparse file; none when 0).
board::BbsConfig ConfigWithIndexFile(uint64_t indexBytes) {
  board::BbsConfig config;
  // The configuration holds the path with a backslash, while the file below is made under the
  // host's name for the same folder. Both are relative, so the caller must already be in its
  // temporary folder.
  config.SetDatabasePath("DB\\");
  if (indexBytes > 0) {
    test_support::MakeFolder("DB");
    WriteBytes("DB/ALLFILES.IX", "");
    // Growing an empty file sets its length without writing the data, so gigabytes cost next to no
    // time or disk space.
    std::filesystem::resize_file("DB/ALLFILES.IX", indexBytes);
  }
  return config;
}

struct PoolSettingCase {
  const char* name;
  const char* setting;  // TRZINT_PAGE_BUFFERS, or nullptr for unset
  uint64_t indexBytes;  // the database's index file; 0 for none
  int buffers;
};

// A count given in the setting goes past both limits of the default rule: 8 and 10 are below the
// floor of 1400, and 6000 is above the cap of 5600. An empty setting counts as unset.
const PoolSettingCase kPoolSettingCases[] = {
    {"unset, no database: the default", nullptr, 0, kDefaultPageBuffers},
    {"empty, no database: the default", "", 0, kDefaultPageBuffers},
    {"unset, a small database: the default", nullptr, 50 * kMiB, kDefaultPageBuffers},
    {"unset, a large database: more", nullptr, kGiB, 5461},
    {"unset, a very large database: the cap", nullptr, 3 * kGiB, kMostDefaultPageBuffers},
    {"the board's own 10, over a large database", "10", 3 * kGiB, 10},
    {"the smallest", "8", 0, 8},
    {"a larger pool", "3000", 0, 3000},
    {"a count above the cap, over a small database", "6000", 50 * kMiB, 6000},
};

TEST(StartFileEngine, TakesTheBuffersAskedFor) {
  for (const PoolSettingCase& c : kPoolSettingCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    ScopedCurrentFolder current(folder.Path());
    // The pool and the environment variable last as long as the process, so each case starts in a
    // fresh child.
    const ChildResult child = RunInChild([&] {
      if (c.setting == nullptr) {
        unsetenv(kPageBuffersSetting);
      } else {
        setenv(kPageBuffersSetting, c.setting, 1);
      }
      const board::BbsConfig config = ConfigWithIndexFile(c.indexBytes);
      // Taken after the configuration is built, so that the difference covers StartFileEngine
      // alone.
      const int64_t before = platform::HeapFree();
      StartFileEngine(config);
      std::printf("%d %d %lld", engine::PageCount, engine::EngineOk ? 1 : 0,
                  static_cast<long long>(before - platform::HeapFree()));
    });
    EXPECT_EQ(child.ExitCode, 0);
    // The heap must shrink by exactly the size of the buffers: for a setting of 10 the child
    // prints "10 1 24510".
    EXPECT_EQ(child.Stdout, std::to_string(c.buffers) + " 1 " +
                                std::to_string(int64_t{c.buffers} * engine::kPageBufferBytes));
  }
}

TEST(StartFileEngine, OverALargeDatabaseTakesWhatTheHeapAllows) {
  struct Case {
    const char* name;
    int64_t heapBytes;
    std::string stdoutText;  // the count taken and whether the heap kept its room
    int exitCode;
  };
  const int64_t room = kHeapLeftByLargerPool;
  // The index file always asks for the cap, so the heap alone decides. In the third case the floor
  // of 1400 is wanted but 100 fit, and the 100 bytes left over are less than the room, hence the
  // 0. The last budget is one byte short of eight buffers.
  const Case cases[] = {
      {"the default heap: the cap, with room left", platform::kDefaultHeapBytes, "5600 1", 0},
      {"8 MiB: fewer, with room left", 8 * kMiB, std::to_string((8 * kMiB - room) / 2451) + " 1",
       0},
      {"too small for 1400: what fits", 100 * 2451 + 100, "100 0", 0},
      {"too small for 8: Not Enough Memory", 7 * 2451 + 2450, "Not Enough Memory\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    ScopedCurrentFolder current(folder.Path());
    const ChildResult child = RunInChild([&] {
      unsetenv(kPageBuffersSetting);
      const board::BbsConfig config = ConfigWithIndexFile(3 * kGiB);
      // The budget has to be in place before the engine starts, since the pool is sized from the
      // heap that is free then.
      platform::SetHeapBudget(c.heapBytes);
      StartFileEngine(config);
      // Not reached in the last case, where StartFileEngine ends the process; the expected text
      // there has no numbers.
      std::printf("%d %d", engine::PageCount, platform::HeapFree() >= room ? 1 : 0);
    });
    EXPECT_EQ(child.ExitCode, c.exitCode);
    EXPECT_EQ(child.Stdout, c.stdoutText);
  }
}

TEST(StartFileEngine, ASettingThatIsNoCountOfBuffersIsLoggedAsFatal) {
  // 7 and 32001 lie just outside the accepted range; the others are no number, a negative one, and
  // one with a letter after it.
  for (const char* setting : {"7", "32001", "many", "-5", "12x"}) {
    SCOPED_TRACE(setting);
    TempFolder folder;
    ScopedCurrentFolder current(folder.Path());
    const ChildResult child = RunInChild([&] {
      setenv(kPageBuffersSetting, setting, 1);
      StartFileEngine(board::BbsConfig{});
      // Proves by its absence that StartFileEngine did not return, and exit code 3 would tell such
      // a return from the expected 1.
      std::fputs("[went on]", stdout);
      std::exit(3);
    });
    const std::string message =
        std::string("TRZINT_PAGE_BUFFERS must be a count of page buffers from 8 to 32000: ") +
        setting;
    EXPECT_EQ(child.ExitCode, 1);
    EXPECT_EQ(child.Stdout, "");
    EXPECT_EQ(child.Stderr.rfind("trzint: " + message, 0), 0u) << child.Stderr;
    // The log gets the bare message with a CR LF line end, while standard error has the program's
    // name before it.
    EXPECT_EQ(test_support::ReadBytes(folder.At("TRZINT30.LOG")), message + "\r\n");
  }
}

TEST(StartFileEngine, AHeapTooSmallForTheBuffersAskedForTakesWhatFits) {
  const ChildResult child = RunInChild([] {
    setenv(kPageBuffersSetting, "3000", 1);
    // Room for 100 buffers and 100 bytes over: the 3000 asked for are cut down to 100 without an
    // error.
    platform::SetHeapBudget(100 * engine::kPageBufferBytes + 100);
    StartFileEngine(board::BbsConfig{});
    std::printf("%d", engine::PageCount);
  });
  EXPECT_EQ(child.ExitCode, 0);
  EXPECT_EQ(child.Stdout, "100");
}

TEST(StartFileEngine, GoesOnWhenEightBuffersFitInLessThanTheReserve) {
  const ChildResult child = RunInChild([] {
    // 8 buffers and 100 bytes are 19708 bytes, far below the 2 MiB that a larger pool leaves free.
    // That reserve must not stop a start with the smallest pool.
    platform::SetHeapBudget(8 * engine::kPageBufferBytes + 100);
    StartFileEngine(board::BbsConfig{});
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
    // One byte less than eight buffers need, so seven fit and the start has to be refused.
    platform::SetHeapBudget(7 * engine::kPageBufferBytes + 2450);
    StartFileEngine(board::BbsConfig{});
    std::fputs("[went on]", stdout);
    std::exit(3);
  });
  EXPECT_EQ(child.ExitCode, 1) << "a run without memory failed";
  // The order matters: the exit handlers run first, so the message comes after whatever they
  // print.
  EXPECT_EQ(child.Stdout, "[exit handler]Not Enough Memory\n");
  // The program's name, the budget and its setting on stderr, and the same line in the log.
  const std::string line =
      "Not Enough Memory: fewer than 8 page buffers fit in the memory budget of " +
      std::to_string(7 * engine::kPageBufferBytes + 2450) +
      " bytes (TRZINT_HEAP_BYTES is not set: the default)";
  // Standard error repeats the log line and adds where the log is, so the expected text is built
  // from the same string.
  EXPECT_EQ(child.Stderr, "trzint: " + line + " (logged in " + folder.At("TRZINT30.LOG") + ")\n");
  EXPECT_EQ(test_support::LogLines(folder.At("TRZINT30.LOG")), std::vector<std::string>{line});
}

// The way the main loop waits: it looks at the signal flag where it looks for a key.
void WaitForASignalLikeTheMainLoop() {
  std::fputs("[waiting]", stdout);
  std::fflush(stdout);
  // The signal handler only sets a flag, and nothing wakes this loop; it looks again every 5 ms
  // and then ends through ExitForSignal.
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
      // The flags are installed before the child prints "[waiting]". The parent sends its signal
      // only after seeing that text, so the signal cannot arrive while its default action would
      // still kill the child.
      platform::InstallSignalFlags();
      WaitForASignalLikeTheMainLoop();
    });
    ASSERT_TRUE(child.WaitForOutput("[waiting]"));
    child.SendSignal(number);
    const ChildResult result = child.Wait();
    EXPECT_EQ(result.Signal, 0) << "the signal only set a flag";
    // The usual shell convention for a signal: SIGTERM, number 15, gives 143.
    EXPECT_EQ(result.ExitCode, 128 + number);
    EXPECT_EQ(result.Stdout, "[waiting][exit handler]");
  }
}

TEST(ProgramEnd, AFatalLogLineEndsTheProgramThroughTheExitHandlersOnce) {
  TempFolder folder;
  ScopedCurrentFolder current(folder.Path());
  const ChildResult child = RunInChild([] {
    platform::RegisterExitHandler(MarkExit);
    engine::InitializeEngine();
    // Must not return. The text after it would appear in the output if it did.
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
    platform::GetAttributes("Q:\\TR3\\DB\\ALLFILES.DAT", attributes, folderMissing);
    // A second lookup on the same drive: the notice must still be a single line.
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
    // Ends normally without having touched a drive, so the registered handler has nothing to tell.
    platform::Exit(0);
  });
  EXPECT_EQ(child.Stderr, "");
}

// The built program in a folder of its own.
class Trzint : public ::testing::Test {
 protected:
  // Fills in a minimal configuration, which reaches the disk only when a test calls WriteConfig;
  // the first test relies on its being absent.
  Trzint() {
    config_.SetUploaderFirstName("Demo");
    config_.SetUploaderLastName("Sysop");
    config_.SetDatabasePath("DB\\");
    config_.SetStationSetting(1);
    // A constructor cannot use ASSERT, which returns from the function, so a missing program is
    // recorded as a plain failure.
    if (!PathExists(BuiltProgram("trzint"))) ADD_FAILURE() << "build trzint first";
  }
  // The pairs are environment variables for the child, given as name and value.
  ChildResult Run(const std::vector<std::pair<std::string, std::string>>& settings = {}) {
    return RunProgram(BuiltProgram("trzint"), {}, folder_.Path(), settings);
  }
  // A smaller count writes a file that breaks off early. The count must not be larger than the
  // configuration itself, because the bytes are copied from it by position.
  void WriteConfig(size_t bytes = board::kBbsConfigBytes) {
    WriteBytes(folder_.At("MAKETARR.DAT"),
               std::string(config_.Bytes.begin(), config_.Bytes.begin() + bytes));
  }
  TempFolder folder_;
  board::BbsConfig config_;
};

TEST_F(Trzint, WithoutTheConfigurationEndsWithRunTimeError2) {
  const ChildResult result = Run();
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_EQ(result.Stderr,
            "trzint: run-time error 2: MAKETARR.DAT: file not found; run it in the board's folder, "
            "the one that holds MAKETARR.DAT\n");
  // The program ends before it has anything to log, so no log file may appear in the folder.
  EXPECT_FALSE(PathExists(folder_.At("TRZINT30.LOG")));
}

TEST_F(Trzint, AShortConfigurationEndsWithRunTimeError100) {
  WriteConfig(5000);
  const ChildResult result = Run();
  EXPECT_EQ(result.ExitCode, 100);
  EXPECT_EQ(result.Stderr.rfind("trzint: run-time error 100: MAKETARR.DAT: read past end", 0), 0u)
      << result.Stderr;
  // The start of the message was compared above; counting line ends shows that nothing was added
  // after it.
  EXPECT_EQ(std::count(result.Stderr.begin(), result.Stderr.end(), '\n'), 1);
  EXPECT_FALSE(PathExists(folder_.At("TRZINT30.LOG")));
}

TEST_F(Trzint, ASmallHeapSaysNotEnoughMemory) {
  WriteConfig();
  // An empty listing is enough to get past the check for a missing one, which would end the run
  // earlier with code 2.
  WriteBytes(folder_.At("CDROM.DIR"), "");
  // 15000 bytes hold six buffers of 2451, two fewer than the smallest pool.
  const ChildResult result = Run({{"TRZINT_HEAP_BYTES", "15000"}});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_NE(result.Stdout.find("Not Enough Memory\n"), std::string::npos) << result.Stdout;
  const std::string line =
      "Not Enough Memory: fewer than 8 page buffers fit in the memory budget of 15000 bytes "
      "(TRZINT_HEAP_BYTES=15000)";
  EXPECT_EQ(result.Stderr, "trzint: " + line + " (logged in " + folder_.At("TRZINT30.LOG") + ")\n");
  EXPECT_EQ(test_support::LogLines(folder_.At("TRZINT30.LOG")), std::vector<std::string>{line});
  EXPECT_FALSE(PathExists(folder_.At("DB"))) << "nothing after the pool was started";
}

TEST_F(Trzint, AHeapSettingThatIsNoCountIsRefused) {
  WriteConfig();
  WriteBytes(folder_.At("CDROM.DIR"), "");
  // The whole value has to be a number: letters after it, a minus sign and even a leading blank
  // are refused.
  for (const char* value : {"abc", "12k", "-5", " 100"}) {
    SCOPED_TRACE(value);
    // The log is compared as exactly one line, so the line from the previous value has to go
    // first. In the first round there is no file, and the result of remove is ignored.
    std::remove(folder_.At("TRZINT30.LOG").c_str());
    const ChildResult result = Run({{"TRZINT_HEAP_BYTES", value}});
    EXPECT_EQ(result.ExitCode, 1);
    const std::string line =
        "TRZINT_HEAP_BYTES must be a count of bytes (a whole number, 0 or more): " +
        std::string(value);
    EXPECT_EQ(test_support::LogLines(folder_.At("TRZINT30.LOG")), std::vector<std::string>{line});
    EXPECT_NE(result.Stderr.find("trzint: " + line), std::string::npos) << result.Stderr;
    EXPECT_FALSE(PathExists(folder_.At("DB"))) << "refused before the database";
  }
}

TEST_F(Trzint, AMissingListingIsToldBeforeAnythingElseHappens) {
  // Before the screen opens and before the database is touched: the operator has typed nothing.
  WriteConfig();
  // The configuration is there and only the listing is missing, so the code 2 comes from
  // CDROM.DIR.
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
  const std::string usage = "Usage: trzint [OPTION]...\n";
  const std::string version = "trzint " + std::string(platform::kVersion) + "\n";
  // An abbreviation counts when it fits one option only: --he is --help, while --d could be --dirs
  // or --dry-run. Some expected texts stop early because only the beginning of the output is
  // compared.
  const Case cases[] = {
      {"--help", {"--help"}, 0, usage, ""},
      {"-h", {"-h"}, 0, usage, ""},
      {"--help abbreviated", {"--he"}, 0, usage, ""},
      {"--version", {"--version"}, 0, version, ""},
      {"--version abbreviated", {"--vers"}, 0, version, ""},
      {"an unknown option", {"--force"}, 64, "", "trzint: unknown option --force\n" + usage},
      {"an unknown short option", {"-x"}, 64, "", "trzint: unknown option -x\n"},
      {"an ambiguous abbreviation",
       {"--d"},
       64,
       "",
       "trzint: option --d is ambiguous (--dirs, --dry-run)\n"},
      {"a file name", {"CDROM.DIR"}, 64, "", "trzint: unexpected argument \"CDROM.DIR\"\n"},
      {"after --, an option is an argument",
       {"--", "--help"},
       64,
       "",
       "trzint: unexpected argument \"--help\"\n"},
      {"--help with more", {"--help", "x"}, 64, "", "trzint: unexpected argument \"x\"\n"},
      {"--help with an option",
       {"--help", "--json"},
       64,
       "",
       "trzint: --help and --version stand alone\n"},
      {"an option without its value", {"--area"}, 64, "", "trzint: --area needs a value\n"},
      {"an area that is no assignment",
       {"--area", "UTILS"},
       64,
       "",
       "trzint: --area an area is given as DIRECTORY=AREA"},
      {"an area above 65535", {"--area=1=70000"}, 64, "", "trzint: --area an area is given"},
      {"--dry-run without areas",
       {"--dry-run"},
       64,
       "",
       "trzint: --dry-run needs an unattended import"},
      {"--json without areas", {"--json"}, 64, "", "trzint: --json needs an unattended import"},
      {"areas before the first --cd",
       {"--area", "1=1", "--cd", "x"},
       64,
       "",
       "trzint: with --cd, give --area and --assign-file after the --cd they are for\n"},
      {"--listing with --cd",
       {"--cd", "x", "--listing", "y"},
       64,
       "",
       "trzint: --listing and --dirs do not go with --cd\n"},
  };
  // The folder has no configuration, so a command line that wrongly got through would end with
  // code 2 instead of 64.
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult result = RunProgram(BuiltProgram("trzint"), c.arguments, folder.Path());
    EXPECT_EQ(result.ExitCode, c.exitCode);
    EXPECT_EQ(result.Stdout.rfind(c.stdoutStart, 0), 0u) << result.Stdout;
    // An empty string is the start of any text, so the comparison above proves nothing for it; an
    // empty expectation needs this check of its own.
    if (c.stdoutStart.empty()) {
      EXPECT_EQ(result.Stdout, "");
    }
    EXPECT_EQ(result.Stderr.rfind(c.stderrStart, 0), 0u) << result.Stderr;
    if (c.stderrStart.empty()) {
      EXPECT_EQ(result.Stderr, "");
    } else {
      // Wrong command lines must also point to the help, wherever in the text that line stands.
      EXPECT_NE(result.Stderr.find("Try 'trzint --help' for more."), std::string::npos);
    }
  }
  EXPECT_FALSE(PathExists(folder.At("TRZINT30.LOG"))) << "nothing ran";
}

// Both programs tell a text they could not write as a failure, with the system's reason.
TEST(TrzintCommandLine, HelpAndVersionThatCannotBeWrittenAreAFailedWrite) {
  struct Case {
    const char* program;
    const char* arguments;
    int exitCode;
  };
  // The same failure has a different code in each program: 101 in trzint and 2 in trzint-db.
  const Case cases[] = {
      {"trzint", "--help", 101},
      {"trzint", "--version", 101},
      {"trzint-db", "--help", 2},
      {"trzint-db", "--version", 2},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.arguments);
    const ChildResult result = RunProgram(
        "/bin/sh", {"-c", "'" + BuiltProgram(c.program) + "' " + c.arguments + " > /dev/full"},
        folder.Path());
    EXPECT_EQ(result.ExitCode, c.exitCode);
    EXPECT_EQ(result.Stderr, std::string(c.program) + ": write error: No space left on device\n");
  }
}

// The exit codes a script tells apart are the same numbers in both programs where they mean the
// same, and a wrong command line has a code that no run gives.
TEST(TrzintCommandLine, UsageHasACodeOfItsOwnInBothPrograms) {
  std::set<std::string> runCodes;
  // The codes are kept as text in the table, so the set is searched for "64" and not for the
  // number.
  for (const platform::ExitCodeRow& row : kTrzintExitCodes) runCodes.insert(std::string(row.Code));
  EXPECT_TRUE(runCodes.contains("64"));
  EXPECT_EQ(std::string(kTrzintExitCodes[0].Code), "0");
  const std::string help = ImportHelpText();
  for (const platform::ExitCodeRow& row : kTrzintExitCodes) {
    // Looks for the code at the start of an indented line with a blank after it, so that 1 is not
    // found inside 100 and a number in running text does not count.
    EXPECT_NE(help.find("\n  " + std::string(row.Code) + " "), std::string::npos) << row.Code;
  }
  TempFolder folder;
  for (const char* program : {"trzint", "trzint-db"}) {
    const ChildResult wrong = RunProgram(BuiltProgram(program), {"--frobnicate"}, folder.Path());
    // Both programs are held to the same constant, so a script can tell a wrong command line
    // without knowing which one it called.
    EXPECT_EQ(wrong.ExitCode, platform::kExitUsage) << program;
    // Abbreviated the same way: "--vers" is --version in both.
    const ChildResult version = RunProgram(BuiltProgram(program), {"--vers"}, folder.Path());
    EXPECT_EQ(version.ExitCode, 0) << program << version.Stderr;
    // The blank after the name matters: without it the output of trzint-db would also pass as that
    // of trzint.
    EXPECT_EQ(version.Stdout.rfind(std::string(program) + " ", 0), 0u) << version.Stdout;
  }
}

}  // namespace
}  // namespace importer
