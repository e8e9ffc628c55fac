// trzint-db remove and move on a database that imports filled, each program in a process of its
// own on a network database, in open modes 0 and 2: the removal of an import (a caller's upload of
// the same name and a placeholder that is no longer empty are kept), a board node at work on the
// trees afterwards, the same listing imported again; the move of a CD directory's files to another
// area; a second station importing while the tool removes; and the tool killed in the middle.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board/lock_share.h"
#include "dbtool/tool.h"
#include "engine/engine.h"
#include "platform/host_file.h"
#include "platform/runtime.h"
#include "tests/support/board_folder.h"
#include "tests/support/board_node.h"
#include "tests/support/child_process.h"
#include "tests/support/db_tool_support.h"
#include "tests/support/file_database.h"
#include "tests/support/station.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::FileOp;
using test_support::BuiltProgram;
using test_support::ChildResult;
using test_support::Json;
using test_support::RunningChild;

constexpr int kDeadlineSeconds = 120;
constexpr uint8_t kNetworkType = 2;

std::string ListingOf(const std::vector<std::string>& names, const std::string& differing = "") {
  std::string listing;
  for (const std::string& name : names) {
    const std::string size = name == differing ? "2000" : "1000";
    listing += test_support::ListingLineText(name, size, "05/17/93",
                                             test_support::DescriptionFor(name), "  1") +
               "\r\n";
  }
  return listing;
}

bool Exists(const std::string& path) { return platform::PlainFileExists(path); }

class UndoImport : public ::testing::TestWithParam<uint8_t> {
 protected:
  // A station's folder on the shared database: areas 1 (AREA) and 2 (MOVED), one CD directory
  // FILES, and `listing` as its CDROM.DIR.
  std::string LayOut(const std::string& name, uint8_t station, const std::string& listing,
                     const std::string& database = "DB") {
    std::string folder = root_.At(name);
    test_support::BoardFolder layout;
    layout.UploaderFirstName = "Test";
    layout.UploaderLastName = "Station";
    layout.DatabasePath = root_.At(database) + "/";
    layout.MakeDatabaseFolder = false;
    layout.NetworkType = kNetworkType;
    layout.OpenMode = GetParam();
    layout.StationSetting = station;
    layout.Areas = {{"Station files", "AREA\\"}, {"Moved files", "MOVED\\"}};
    layout.Directories = {{"FILES", "Station test files"}};
    test_support::MakeFolder(root_.At(database));
    test_support::LayOutBoardFolder(folder, layout);
    test_support::WriteBytes(folder + "/CDROM.DIR", listing);
    return folder;
  }
  ChildResult Import(const std::string& folder) {
    return test_support::RunInChild([&] { test_support::RunStationImport(folder); });
  }
  // The import of a second station, whose every write takes a moment, as beside a busy disk, so
  // that it meets the tool's changes.
  static RunningChild SlowImport(const std::string& folder) {
    return RunningChild([folder] {
      platform::SetFaultHook([](FileOp op, int, uint64_t, size_t&) {
        if (op == FileOp::kWrite) ::usleep(500);
        return 0;
      });
      test_support::RunStationImport(folder);
    });
  }
  ChildResult Tool(const std::string& folder, const std::vector<std::string>& arguments) {
    return test_support::RunProgram(BuiltProgram("trzint-db"), arguments, folder, {},
                                    kDeadlineSeconds);
  }
  Json ToolJson(const std::string& folder, std::vector<std::string> arguments, int& exitCode) {
    arguments.insert(arguments.begin(), "--json");
    const ChildResult result = Tool(folder, arguments);
    exitCode = result.ExitCode;
    EXPECT_TRUE(result.Stderr.empty()) << result.Stderr;
    return test_support::StdoutJson(result.Stdout);
  }
  // The names `list` shows (of `area`, or all), in key 2's order.
  std::vector<std::string> Listed(const std::string& folder, const std::string& area = "") {
    std::vector<std::string> arguments = {"list"};
    if (!area.empty()) arguments = {"list", "--area", area};
    int code = 0;
    const Json list = ToolJson(folder, arguments, code);
    EXPECT_TRUE(code == 0 || code == 1) << code;
    std::vector<std::string> names;
    for (const Json& file : list["files"].Items) {
      names.push_back(file["name"].String);
      if (!area.empty()) {
        EXPECT_EQ(std::to_string(static_cast<int>(file["area"].Number)), area);
      }
    }
    return names;
  }
  void ExpectSound(const std::string& folder, const std::string& when) {
    const ChildResult check = Tool(folder, {"check"});
    EXPECT_EQ(check.ExitCode, 0) << when << "\n" << check.Stdout << check.Stderr;
  }
  // A board node (station 3) stores uploads and looks names up for a while; nothing it does may
  // fail.
  void RunBoardNode() {
    test_support::BoardNodeSettings node;
    node.Spec = root_.At("DB") + "/ALLFILES";
    node.NetworkType = kNetworkType;
    node.Station = 3;
    node.Journaled = GetParam() == 2;
    node.LookupEveryMicroseconds = 1000;
    node.WriteEveryMicroseconds = 3000;
    node.ReadyFile = root_.At("READY");
    node.CountFile = root_.At("COUNT");
    node.StopFile = root_.At("STOP");
    test_support::WriteBytes(node.CountFile, "");
    RunningChild child([node] {
      test_support::BoardNodeCounts counts;
      if (!test_support::RunBoardNode(node, counts)) _exit(1);
      std::printf("%s\n", test_support::FormatNodeCounts(counts).c_str());
      std::fflush(stdout);
      _exit(0);
    });
    for (int waited = 0; !Exists(node.ReadyFile) && waited < 3000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    test_support::WriteBytes(node.StopFile, "");
    const ChildResult ended = child.Wait(60);
    ASSERT_EQ(ended.ExitCode, 0) << ended.Stderr;
    ASSERT_TRUE(test_support::ParseNodeCounts(ended.Stdout, nodeCounts_)) << ended.Stdout;
    EXPECT_GE(nodeCounts_.Writes, 1);
    EXPECT_GE(nodeCounts_.Lookups, 1);
    EXPECT_EQ(nodeCounts_.Failures, 0);
  }

  void ExpectSoundOrRefused(const std::string& station);
  std::string KilledStation(const std::vector<std::string>& names,
                            const std::vector<std::string>& arguments, int killAt);

  test_support::TempFolder root_;
  test_support::BoardNodeCounts nodeCounts_;
};

TEST_P(UndoImport, RemoveTakesTheImportOutAndTheSameListingGoesInAgain) {
  // A caller's upload of a name the CD has too, then the CD's import.
  const std::string station = LayOut("ST1", 1, ListingOf({"UPLOAD.ZIP"}));
  ASSERT_EQ(Import(station).ExitCode, 0);
  const std::vector<std::string> names = test_support::NumberedNames("F", 1, 40);
  std::vector<std::string> cd = names;
  cd.push_back("UPLOAD.ZIP");
  const std::string listing = ListingOf(cd, "UPLOAD.ZIP");
  test_support::WriteBytes(station + "/CDROM.DIR", listing);
  ASSERT_EQ(Import(station).ExitCode, 0);
  // The board's operator has put the real file in place of one placeholder.
  test_support::WriteBytes(station + "/AREA/F0002.ZIP", "the real file");

  int code = 0;
  const Json dry = ToolJson(station, {"remove", "--dry-run", "--area", "FILES=1"}, code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(dry["counts"]["done"].Number, 40);
  EXPECT_EQ(Listed(station).size(), 41u) << "a dry run changes nothing";

  const Json removed = ToolJson(station, {"remove", "--area", "FILES=1"}, code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(removed["counts"]["done"].Number, 40);
  EXPECT_EQ(removed["counts"]["differs"].Number, 1);
  EXPECT_EQ(removed["counts"]["placeholdersDone"].Number, 39);
  EXPECT_EQ(removed["counts"]["placeholdersKept"].Number, 1);
  ExpectSound(station, "after the removal");
  EXPECT_EQ(Listed(station), std::vector<std::string>{"UPLOAD.ZIP"});
  EXPECT_FALSE(Exists(station + "/AREA/F0001.ZIP"));
  EXPECT_TRUE(Exists(station + "/AREA/F0002.ZIP")) << "not empty: kept";
  EXPECT_TRUE(Exists(station + "/AREA/UPLOAD.ZIP"));

  // The trees that the removal emptied take a board node's uploads and look-ups.
  RunBoardNode();
  ExpectSound(station, "after the board node");

  ASSERT_EQ(Import(station).ExitCode, 0);
  ExpectSound(station, "after the import again");
  const std::vector<std::string> again = Listed(station, "1");
  for (const std::string& name : names) {
    EXPECT_EQ(std::count(again.begin(), again.end(), name), 1) << name;
  }
  EXPECT_EQ(std::count(again.begin(), again.end(), "UPLOAD.ZIP"), 1);
}

TEST_P(UndoImport, MoveGivesADirectorysFilesTheNewArea) {
  const std::vector<std::string> names = test_support::NumberedNames("M", 1, 50);
  const std::string station = LayOut("ST1", 1, ListingOf(names));
  ASSERT_EQ(Import(station).ExitCode, 0);
  int code = 0;
  const Json moved =
      ToolJson(station, {"move", "--dir", "FILES", "--from", "1", "--to", "2"}, code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(moved["counts"]["done"].Number, 50);
  EXPECT_EQ(moved["counts"]["placeholdersDone"].Number, 50);
  // The check compares every record's keys with its fields: keys 2 and 3 hold area 2 now.
  ExpectSound(station, "after the move");
  EXPECT_EQ(Listed(station, "2"), names);
  EXPECT_TRUE(Listed(station, "1").empty());
  EXPECT_TRUE(Exists(station + "/MOVED/M0001.ZIP"));
  EXPECT_FALSE(Exists(station + "/AREA/M0001.ZIP"));
  // Each file once: a new import of the CD finds every name there.
  ASSERT_EQ(Import(station).ExitCode, 0);
  EXPECT_EQ(Listed(station), names);
  ExpectSound(station, "after the import again");
}

TEST_P(UndoImport, RemoveBesideASecondStationImporting) {
  const std::vector<std::string> first = test_support::NumberedNames("F", 1, 60);
  const std::vector<std::string> second = test_support::NumberedNames("G", 1, 60);
  const std::string one = LayOut("ST1", 1, ListingOf(first));
  const std::string two = LayOut("ST2", 2, ListingOf(second));
  ASSERT_EQ(Import(one).ExitCode, 0);
  RunningChild importer = SlowImport(two);
  int code = 0;
  const Json removed = ToolJson(one, {"remove", "--area", "1=1"}, code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(removed["counts"]["done"].Number, 60);
  ASSERT_EQ(importer.Wait(kDeadlineSeconds).ExitCode, 0);
  ExpectSound(one, "after both");
  EXPECT_EQ(Listed(one), second);
}

TEST_P(UndoImport, MoveBesideASecondStationImporting) {
  const std::vector<std::string> mine = test_support::NumberedNames("M", 1, 60);
  const std::vector<std::string> theirs = test_support::NumberedNames("G", 1, 60);
  const std::string one = LayOut("ST1", 1, ListingOf(mine));
  const std::string two = LayOut("ST2", 2, ListingOf(theirs));
  ASSERT_EQ(Import(one).ExitCode, 0);
  RunningChild importer = SlowImport(two);
  int code = 0;
  const Json moved = ToolJson(one, {"move", "--dir", "1", "--from", "1", "--to", "2"}, code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(moved["counts"]["done"].Number, 60);
  ASSERT_EQ(importer.Wait(kDeadlineSeconds).ExitCode, 0);
  ExpectSound(one, "after both");
  EXPECT_EQ(Listed(one, "2"), mine);
  EXPECT_EQ(Listed(one, "1"), theirs) << "the other station's files stay where it put them";
}

// Kills the process at its `killAt`-th write to the database's files.
void KillAtWrite(int killAt) {
  static int writes = 0;
  static int at = 0;
  at = killAt;
  platform::SetFaultHook([](FileOp op, int fd, uint64_t, size_t&) {
    if (op != FileOp::kWrite) return 0;
    if (test_support::HostPathOf(fd).find("ALLFILES") == std::string::npos) return 0;
    if (++writes == at) raise(SIGKILL);
    return 0;
  });
}

// Kills the process at the first write after it wrote the `record`-th data record (297 bytes at a
// record's place in ALLFILES.DAT): the record is on disk, nothing of the unlock is.
void KillAfterRecordWrite(int record) {
  static int records = 0;
  static int at = 0;
  static bool armed = false;
  at = record;
  platform::SetFaultHook([](FileOp op, int fd, uint64_t position, size_t& count) {
    if (op != FileOp::kWrite) return 0;
    if (armed) raise(SIGKILL);
    const std::string path = test_support::HostPathOf(fd);
    const bool data = path.size() >= 12 && path.substr(path.size() - 12) == "ALLFILES.DAT";
    if (data && count == 297 && position % 297 == 0 && ++records == at) armed = true;
    return 0;
  });
}

// Runs the tool in a child that is killed at the `killAt`-th write to the database's files.
ChildResult KilledAtWrite(const std::string& station, const std::vector<std::string>& arguments,
                          int killAt) {
  return test_support::RunInChild([&] {
    if (::chdir(station.c_str()) != 0) _exit(125);
    engine::InitializeEngine();
    platform::InstallSignalFlags();
    KillAtWrite(killAt);
    std::ostringstream out, err;
    _exit(dbtool::RunDbTool(arguments, out, err));
  });
}

// What a killed change leaves: in open mode 2 its journal, which the next open rolls back; in
// open mode 0 a sound database (killed between two files) or one that every open refuses until
// the rebuild.
void UndoImport::ExpectSoundOrRefused(const std::string& station) {
  const ChildResult check = Tool(station, {"check"});
  if (GetParam() == 2) {
    // The check reads the files as the cut left them, before any rollback: damage found, and
    // the journal that the next open rolls back named.
    EXPECT_EQ(check.ExitCode, 4) << check.Stdout;
    EXPECT_NE(check.Stdout.find("journal"), std::string::npos) << check.Stdout;
  } else if (check.ExitCode != 0) {
    EXPECT_NE(check.Stdout.find("error 10010"), std::string::npos) << check.Stdout;
    EXPECT_EQ(Import(station).ExitCode, 1) << "the import refuses the database";
    const ChildResult rebuilt = Tool(station, {"rebuild"});
    ASSERT_EQ(rebuilt.ExitCode, 0) << rebuilt.Stdout << rebuilt.Stderr;
    ExpectSound(station, "after the rebuild");
  }
}

// A station of its own whose import of `names` is followed by the tool run with `arguments`,
// killed at its `killAt`-th write; what that leaves is sound or refused (and then rebuilt).
std::string UndoImport::KilledStation(const std::vector<std::string>& names,
                                      const std::vector<std::string>& arguments, int killAt) {
  std::string station =
      LayOut("ST" + std::to_string(killAt), 1, ListingOf(names), "DB" + std::to_string(killAt));
  EXPECT_EQ(Import(station).ExitCode, 0);
  const ChildResult killed = KilledAtWrite(station, arguments, killAt);
  EXPECT_EQ(killed.Signal, SIGKILL) << killed.ExitCode << killed.Stderr;
  ExpectSoundOrRefused(station);
  return station;
}

TEST_P(UndoImport, KilledWhileRemovingLeavesTheDatabaseSoundOrRefused) {
  const std::vector<std::string> names = test_support::NumberedNames("K", 1, 30);
  const std::vector<std::string> remove = {"remove", "--area", "FILES=1"};
  for (const int killAt : {57, 100, 143}) {
    SCOPED_TRACE("killed at write " + std::to_string(killAt));
    const std::string station = KilledStation(names, remove, killAt);
    // The removal run again finishes the job: the database is sound and holds none of the names.
    int code = 0;
    (void)ToolJson(station, remove, code);
    EXPECT_EQ(code, 0);
    ExpectSound(station, "after the second removal");
    EXPECT_TRUE(Listed(station).empty());
    ASSERT_EQ(Import(station).ExitCode, 0);
    EXPECT_EQ(Listed(station), names);
    ExpectSound(station, "after the import again");
  }
}

TEST_P(UndoImport, KilledWhileMovingLeavesTheDatabaseSoundOrRefused) {
  const std::vector<std::string> names = test_support::NumberedNames("K", 1, 30);
  const std::vector<std::string> move = {"move", "--dir", "FILES", "--from", "1", "--to", "2"};
  for (const int killAt : {57, 100, 143}) {
    SCOPED_TRACE("killed at write " + std::to_string(killAt));
    const std::string station = KilledStation(names, move, killAt);
    // Every file is there once, in one area or the other; the move run again moves the rest.
    EXPECT_EQ(Listed(station).size(), names.size());
    int code = 0;
    (void)ToolJson(station, move, code);
    EXPECT_EQ(code, 0);
    ExpectSound(station, "after the second move");
    EXPECT_EQ(Listed(station, "2"), names);
  }
}

// The removal leaves records on the free chain; the next import takes them again. Killed while it
// does, it leaves a database that is sound or refused, and the rebuild of a refused one finds a
// sound free chain.
TEST_P(UndoImport, AnImportKilledWhileTakingFreedRecordsLeavesASoundChain) {
  const std::vector<std::string> names = test_support::NumberedNames("T", 1, 30);
  for (const int killAt : {1, 7}) {
    SCOPED_TRACE("killed after record " + std::to_string(killAt));
    const std::string station =
        LayOut("ST" + std::to_string(killAt), 1, ListingOf(names), "DB" + std::to_string(killAt));
    ASSERT_EQ(Import(station).ExitCode, 0);
    int code = 0;
    (void)ToolJson(station, {"remove", "--area", "FILES=1"}, code);
    ASSERT_EQ(code, 0);
    const ChildResult killed = test_support::RunInChild([&] {
      KillAfterRecordWrite(killAt);
      test_support::RunStationImport(station);
    });
    ASSERT_EQ(killed.Signal, SIGKILL) << killed.ExitCode << killed.Stderr;
    ExpectSoundOrRefused(station);
    ASSERT_EQ(Import(station).ExitCode, 0);
    ExpectSound(station, "after the import again");
    const std::vector<std::string> listed = Listed(station);
    for (const std::string& name : names) {
      EXPECT_EQ(std::count(listed.begin(), listed.end(), name), 1) << name;
    }
  }
}

// On a network the removal shares the write lock as the import does: after each file it leaves
// the lock free for the rest of the share (the pauses are counted), and with
// TRZINT_LOCK_SHARE=fast it never pauses.
TEST_P(UndoImport, RemoveSharesTheLockAsTheImportDoes) {
  const std::vector<std::string> names = test_support::NumberedNames("S", 1, 12);
  for (const char* setting : {"4", "fast"}) {
    SCOPED_TRACE(setting);
    const std::string station =
        LayOut(std::string("SH") + setting, 1, ListingOf(names), std::string("DBSH") + setting);
    ASSERT_EQ(Import(station).ExitCode, 0);
    const ChildResult removed = test_support::RunInChild([&] {
      if (::chdir(station.c_str()) != 0) _exit(125);
      setenv("TRZINT_LOCK_SHARE", setting, 1);
      engine::InitializeEngine();
      std::ostringstream out, err;
      const int code = dbtool::RunDbTool({"remove", "--area", "FILES=1"}, out, err);
      std::printf("exit %d pauses %lld\n", code,
                  static_cast<long long>(board::ImportLockSharePauses().Count));
      std::fflush(stdout);
      _exit(0);
    });
    int code = -1;
    long long pauses = -1;
    ASSERT_EQ(std::sscanf(removed.Stdout.c_str(), "exit %d pauses %lld", &code, &pauses), 2)
        << removed.Stdout << removed.Stderr;
    EXPECT_EQ(code, 0);
    if (std::string(setting) == "fast") {
      EXPECT_EQ(pauses, 0);
    } else {
      EXPECT_GE(pauses, static_cast<long long>(names.size()) - 1) << "a pause after every file";
    }
  }
}

// A lock share setting that names no share is refused before the database is touched.
TEST_P(UndoImport, ALockShareSettingThatNamesNoShareIsRefusedBeforeAnythingChanges) {
  const std::vector<std::string> names = test_support::NumberedNames("Q", 1, 4);
  const std::string station = LayOut("SHQ", 1, ListingOf(names), "DBSHQ");
  ASSERT_EQ(Import(station).ExitCode, 0);
  const std::vector<std::string> before = Listed(station);
  const ChildResult refused =
      test_support::RunProgram(BuiltProgram("trzint-db"), {"remove", "--area", "FILES=1"}, station,
                               {{"TRZINT_LOCK_SHARE", "half"}}, kDeadlineSeconds);
  EXPECT_EQ(refused.ExitCode, 2) << refused.Stdout << refused.Stderr;
  EXPECT_NE(refused.Stderr.find("TRZINT_LOCK_SHARE must be fast, gentle, auto or a share in per "
                                "cent from 0.5 to 100: half"),
            std::string::npos)
      << refused.Stderr;
  EXPECT_EQ(Listed(station), before) << "nothing removed";
}

INSTANTIATE_TEST_SUITE_P(OpenModes, UndoImport, ::testing::Values(uint8_t{0}, uint8_t{2}),
                         [](const ::testing::TestParamInfo<uint8_t>& param) {
                           return "OpenMode" + std::to_string(param.param);
                         });

}  // namespace
