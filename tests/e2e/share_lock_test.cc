// One program per station number and one per single-user database, each program a process of its
// own: a second importer on a station number that a running importer holds, a second importer and
// the database tool beside a single-user importer, and the number or the database free again the
// moment its holder ends, however it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board/lock_share.h"
#include "platform/clock.h"
#include "platform/host_file.h"
#include "platform/runtime.h"
#include "tests/support/child_process.h"
#include "tests/support/file_database.h"
#include "tests/support/station.h"
#include "tests/support/temp_folder.h"
#include "ui/terminal.h"

namespace {

using test_support::BuiltProgram;
using test_support::ChildResult;
using test_support::LogLines;
using test_support::RunningChild;
using test_support::StationBoard;

constexpr int kDeadlineSeconds = 120;
const std::string kHolding = "holding the database";

// A terminal on which the operator never types, and whose first look for a key, after the first
// file was added and outside the write lock, returns only when a signal arrived: the importer
// keeps the database open until it is killed or told to end.
class HoldingTerminal : public ui::Terminal {
 public:
  void Present(const ui::Screen&, bool) override {}
  std::optional<uint16_t> ReadKey(int) override { return std::nullopt; }
  bool KeyWaiting() override {
    const std::string line = kHolding + "\n";
    (void)::write(STDOUT_FILENO, line.data(), line.size());
    while (platform::PendingSignal() == 0) ::pause();
    return false;
  }
  bool HasColour() const override { return true; }
  bool Active() const override { return true; }
};

class ShareLockTest : public ::testing::Test {
 protected:
  // Two stations of one board on one database: "A" and "B", with the same configuration, or with
  // network types of their own.
  void LayOut(uint8_t networkType) { LayOut(networkType, networkType); }
  void LayOut(uint8_t networkTypeA, uint8_t networkTypeB) {
    test_support::MakeFolder(root_->At("DB"));
    for (const char* name : {"A", "B"}) {
      StationBoard board;
      board.Folder = root_->At(name);
      board.DatabasePath = root_->At("DB") + "/";
      board.NetworkType = name[0] == 'A' ? networkTypeA : networkTypeB;
      board.OpenMode = 0;
      board.StationSetting = 3;
      board.Names = test_support::NumberedNames(name, 1, 5);
      test_support::LayOutStation(board);
    }
  }
  std::string Folder(const char* name) const { return root_->At(name); }
  std::string Log(const char* name) const { return root_->At(name) + "/TRZINT30.LOG"; }
  std::string Database() const { return root_->At("DB") + "/ALLFILES"; }

  // Station A's importer, stopped after its first file with the database open.
  std::unique_ptr<RunningChild> StartHolder() {
    auto holder = std::make_unique<RunningChild>([this] {
      static HoldingTerminal terminal;
      test_support::RunStationImport(Folder("A"), &terminal);
    });
    EXPECT_TRUE(holder->WaitForOutput(kHolding, kDeadlineSeconds));
    return holder;
  }
  ChildResult RunImport(const char* name) {
    return test_support::RunInChild([&] { test_support::RunStationImport(Folder(name)); });
  }
  ChildResult RunTool(const std::vector<std::string>& arguments) {
    return test_support::RunProgram(BuiltProgram("trzint-db"), arguments, Folder("B"), {},
                                    kDeadlineSeconds);
  }

  std::unique_ptr<test_support::TempFolder> root_ = std::make_unique<test_support::TempFolder>();
};

struct RefusalCase {
  const char* name;
  uint8_t networkType;  // the holder's
  std::string refusal;  // what the refused importer's one log line says, after the error code
  int endSignal;        // how the holder ends
  uint8_t secondNetworkType = networkType;  // the refused importer's
};

TEST_F(ShareLockTest, ASecondImporterIsRefusedAtOnceAndGetsInTheMomentTheHolderEnds) {
  const RefusalCase cases[] = {
      {"two importers on one station number, the first killed", 2,
       "station number 3 is in use by another station on the database", SIGKILL},
      {"two importers on one station number, the first ended", 2,
       "station number 3 is in use by another station on the database", SIGTERM},
      {"two importers on a single-user database, the first killed", 0,
       "is in use by another program that opened it for single-user work", SIGKILL},
      {"a network importer beside a single-user one, the first killed", 0,
       "is in use by another program that opened it for single-user work", SIGKILL, 2},
      {"a single-user importer beside a network one, the first ended", 2,
       "is open on a network by another program (network type 1 to 7); a single-user program",
       SIGTERM, 0},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    root_ = std::make_unique<test_support::TempFolder>();
    LayOut(c.networkType, c.secondNetworkType);
    const std::unique_ptr<RunningChild> holder = StartHolder();

    const ChildResult refused = RunImport("B");
    ASSERT_EQ(refused.ExitCode, 1) << "the refused importer ends by itself, as a failed run";
    const std::vector<std::string> lines = LogLines(Log("B"));
    ASSERT_EQ(lines.size(), 1u) << refused.Stderr;
    EXPECT_EQ(refused.Stderr, "trzint: " + lines[0] + " (logged in " + Log("B") + ")\n");
    EXPECT_EQ(lines[0].rfind("Unable to open file database. Error = 10140: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.refusal), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(Database()), std::string::npos) << lines[0];

    holder->SendSignal(c.endSignal);
    holder->Wait(kDeadlineSeconds);
    // The number, or the database, is free at once: the next start imports its files.
    std::remove(Log("B").c_str());
    const ChildResult admitted = RunImport("B");
    EXPECT_EQ(admitted.ExitCode, 0) << admitted.Stderr;
    // On a network the run names the lock share first.
    std::vector<std::string> log;
    if (c.secondNetworkType != 0) {
      log.push_back(board::LockShareStartLine(board::LockShare()));
    }
    log.push_back(test_support::UntimedSummary({.Added = 5}));
    EXPECT_EQ(test_support::LogLinesUntimed(Log("B")), log);
    const test_support::DatabaseContents contents = test_support::ReadDatabase(Database());
    ASSERT_EQ(contents.OpenError, 0);
    EXPECT_TRUE(contents.Report.Ok());
    EXPECT_EQ(contents.Records.size(), 6u) << "A's first file and B's five";
  }
}

// A database that station A is still building (its creation stopped at the first write of the
// new index file) is held by A as an open of A would hold it: a program that the holder's kind of
// open refuses is refused at once, with the line that says who holds it, instead of waiting for
// the build and then meeting a half-made database.
TEST_F(ShareLockTest, ADatabaseBeingBuiltIsHeldByItsCreator) {
  const RefusalCase cases[] = {
      {"a single-user importer beside a single-user creator", 0,
       "is in use by another program that opened it for single-user work", SIGKILL},
      {"a network importer beside a single-user creator", 0,
       "is in use by another program that opened it for single-user work", SIGKILL, 2},
      {"a single-user importer beside a network creator", 2,
       "is open on a network by another program (network type 1 to 7); a single-user program",
       SIGKILL, 0},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    root_ = std::make_unique<test_support::TempFolder>();
    LayOut(c.networkType, c.secondNetworkType);
    const std::string index = root_->At("DB") + "/ALLFILES.IX";
    RunningChild creator([&] {
      static std::string building;
      building = index;
      platform::SetFaultHook([](platform::FileOp op, int fd, uint64_t, size_t&) {
        if (op == platform::FileOp::kWrite && test_support::HostPathOf(fd) == building) {
          (void)::write(STDOUT_FILENO, "building\n", 9);
          while (true) ::pause();
        }
        return 0;
      });
      test_support::RunStationImport(Folder("A"));
    });
    ASSERT_TRUE(creator.WaitForOutput("building", kDeadlineSeconds));

    const ChildResult refused = RunImport("B");
    EXPECT_EQ(refused.ExitCode, 1) << refused.Stderr;
    const std::vector<std::string> lines = LogLines(Log("B"));
    ASSERT_EQ(lines.size(), 1u) << refused.Stderr;
    EXPECT_EQ(lines[0].rfind("Unable to open file database. Error = 10140: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.refusal), std::string::npos) << lines[0];
    creator.SendSignal(c.endSignal);
    creator.Wait(kDeadlineSeconds);
  }
}

// A network station that has claimed the creation of a missing database (its data file made,
// empty) and has not yet opened it again to build it: a second station that looks then finds the
// claimed file held, waits for the build and imports into the database the first one built,
// instead of taking the empty file for a creation cut off and deleting it under its builder.
TEST_F(ShareLockTest, AStationLookingBetweenAnotherOnesClaimAndItsBuildWaitsForTheBuild) {
  LayOut(2);
  const std::string data = Database() + ".DAT", index = Database() + ".IX";
  const std::string go = root_->At("GO");
  // Which station writes record 0 of a new data file, as only its builder does.
  const auto tellTheBuilder = [](platform::FileOp op, int fd, uint64_t position, size_t& count) {
    if (op == platform::FileOp::kWrite && position == 0 && count == 297 &&
        test_support::HostPathOf(fd).ends_with("/ALLFILES.DAT")) {
      (void)::write(STDOUT_FILENO, "built\n", 6);
    }
  };
  RunningChild first([&] {
    platform::SetFaultHook([&](platform::FileOp op, int fd, uint64_t position, size_t& count) {
      // The create that follows the claim: the data file is there and the index not yet.
      static bool paused = false;
      if (op == platform::FileOp::kCreate && !paused && test_support::PathExists(data) &&
          !test_support::PathExists(index)) {
        paused = true;
        (void)::write(STDOUT_FILENO, "claimed\n", 8);
        while (!test_support::PathExists(go)) ::usleep(1000);
      }
      tellTheBuilder(op, fd, position, count);
      return 0;
    });
    test_support::RunStationImport(Folder("A"));
  });
  ASSERT_TRUE(first.WaitForOutput("claimed", kDeadlineSeconds));
  RunningChild second([&] {
    setenv("TRZINT_STATION", "4", 1);  // both boards are configured as station 3
    platform::SetFaultHook([&](platform::FileOp op, int fd, uint64_t position, size_t& count) {
      tellTheBuilder(op, fd, position, count);
      return 0;
    });
    // Its third pause for the build is when the first station goes on.
    static int pauses = 0;
    platform::SetSleepHookForTest([&](int milliseconds) {
      if (++pauses == 3) {
        (void)::write(STDOUT_FILENO, "waited\n", 7);
        test_support::WriteBytes(go, "");
      }
      ::usleep(static_cast<useconds_t>(milliseconds) * 1000);
    });
    test_support::RunStationImport(Folder("B"));
  });
  const ChildResult b = second.Wait(kDeadlineSeconds);
  test_support::WriteBytes(go, "");  // also when the second station did not wait
  const ChildResult a = first.Wait(kDeadlineSeconds);
  EXPECT_EQ(a.ExitCode, 0) << a.Stderr;
  EXPECT_EQ(b.ExitCode, 0) << b.Stderr;
  EXPECT_NE(a.Stdout.find("built"), std::string::npos) << "the station that claimed it builds it";
  EXPECT_EQ(b.Stdout.find("built"), std::string::npos) << b.Stdout;
  EXPECT_NE(b.Stdout.find("waited"), std::string::npos) << b.Stdout;
  const test_support::DatabaseContents contents = test_support::ReadDatabase(Database());
  ASSERT_EQ(contents.OpenError, 0);
  EXPECT_TRUE(contents.Report.Ok());
  EXPECT_EQ(contents.Records.size(), 10u) << "the five files of each station";
}

TEST_F(ShareLockTest, TheDatabaseToolIsRefusedBesideAnImporterOnItsNumberOrItsDatabase) {
  struct ToolCase {
    const char* name;
    uint8_t networkType;
  };
  const ToolCase cases[] = {
      {"beside a single-user importer", 0},
      {"on the station number of a network importer", 2},
  };
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.name);
    root_ = std::make_unique<test_support::TempFolder>();
    LayOut(c.networkType);
    const std::string inUse =
        c.networkType == 0
            ? "the database " + Database() +
                  " is in use by another program that opened it for single-user work"
            : "station number 3 is in use by another station on the database " + Database();
    const std::unique_ptr<RunningChild> holder = StartHolder();
    const std::string data = test_support::ReadBytes(root_->At("DB") + "/ALLFILES.DAT");
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"check"}, {"list"}, {"rebuild"}}) {
      SCOPED_TRACE(command.front());
      const ChildResult result = RunTool(command);
      EXPECT_EQ(result.ExitCode, 3) << "busy: " << result.Stdout << result.Stderr;
      // The rebuild reports on stdout, the other commands their failure on stderr.
      const std::string& report = command.front() == "rebuild" ? result.Stdout : result.Stderr;
      EXPECT_NE(report.find(inUse), std::string::npos) << result.Stdout << result.Stderr;
      if (command.front() != "rebuild") {
        EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
      }
    }
    EXPECT_TRUE(test_support::ReadBytes(root_->At("DB") + "/ALLFILES.DAT") == data);

    holder->SendSignal(SIGKILL);
    holder->Wait(kDeadlineSeconds);
    const ChildResult check = RunTool({"check"});
    EXPECT_EQ(check.ExitCode, 0) << check.Stdout << check.Stderr;
  }
}

}  // namespace
