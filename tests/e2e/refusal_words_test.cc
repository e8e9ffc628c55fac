// Why the database cannot be opened, as both built programs tell it to a user: a database owned by
// another user, a folder that is not writable, a folder or a drive that is not there. Each reason
// is told at once, in the same words by trzint and by trzint-db, and only a real lock conflict is
// waited for. The permission cases run the programs as a user without rights on files of their
// own user (as root the test drops its rights for the child with setpriv).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/lock/dialog.h"
#include "platform/host_file.h"
#include "tests/support/child_process.h"
#include "tests/support/db_tool_support.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::BuiltProgram;
using test_support::ChildResult;

constexpr const char* kSetpriv = "/usr/bin/setpriv";

class RefusalWordsTest : public test_support::DbToolFixture {
 protected:
  void SetUp() override {
    DbToolFixture::SetUp();
    AddSampleFiles(20);
    WriteConfig();
    test_support::WriteBytes(At("CDROM.DIR"), "");
    // The board's folder can be entered and written by everyone: the log is made there.
    chmod(folder_.Path().c_str(), 0777);
  }
  void WriteConfig() {
    test_support::WriteBytes(At("MAKETARR.DAT"),
                             std::string(config_.Bytes.begin(), config_.Bytes.end()));
  }
  // The database files readable by everyone, writable by nobody but their owner (root) and, for
  // a user who is not root, by nobody at all; the folder writable or not.
  void TakeWriteAccess(bool folderWritable) {
    for (const std::string& file : {DataPath(), IndexPath()})
      chmod(file.c_str(), geteuid() == 0 ? 0644 : 0444);
    chmod(At("DB").c_str(), folderWritable ? 0777 : 0555);
  }
  void TearDown() override {
    chmod(At("DB").c_str(), 0755);
    for (const std::string& file : {DataPath(), IndexPath()}) chmod(file.c_str(), 0644);
    DbToolFixture::TearDown();
  }
  // Runs `program` as a user without rights on the database: nobody when this is root.
  ChildResult RunWithoutRights(
      const std::string& program, const std::vector<std::string>& words,
      const std::vector<std::pair<std::string, std::string>>& settings = {}) {
    if (geteuid() != 0) return test_support::RunProgram(program, words, folder_.Path(), settings);
    std::vector<std::string> arguments = {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                          program};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return test_support::RunProgram(kSetpriv, arguments, folder_.Path(), settings);
  }
  bool CanDropRights() const { return geteuid() != 0 || std::filesystem::exists(kSetpriv); }
  std::string Log() const { return test_support::ReadBytes(At("TRZINT30.LOG")); }
  // Every name in the database's folder with its bytes, to show that a look changed nothing.
  std::string FolderState() const {
    std::string state;
    for (const auto& entry : std::filesystem::directory_iterator(At("DB"))) {
      state += entry.path().filename().string() + "=" +
               test_support::ToHex(test_support::ReadBytes(entry.path().string())) + "\n";
    }
    return state;
  }
};

TEST_F(RefusalWordsTest, AccessDeniedIsToldAtOnceWithTheFileAndTheSystemsReason) {
  if (!CanDropRights()) GTEST_SKIP() << "running as root without setpriv: rights cannot be dropped";
  struct Case {
    const char* name;
    bool folderWritable;
    std::string words;  // what both programs say
  };
  const Case cases[] = {
      {"files of another user in a writable folder", true,
       "access denied: the database file DB\\ALLFILES.DAT cannot be opened for reading and "
       "writing: Permission denied"},
      {"a folder that is not writable", false,
       "access denied: the database file DB\\ALLFILES.DIA cannot be created (its folder is not "
       "writable): Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakeWriteAccess(c.folderWritable);
    std::remove(At("TRZINT30.LOG").c_str());
    const ChildResult importer = RunWithoutRights(BuiltProgram("trzint"), {});
    EXPECT_EQ(importer.ExitCode, 1) << importer.Stderr;
    EXPECT_NE(importer.Stderr.find(c.words), std::string::npos) << importer.Stderr;
    EXPECT_EQ(importer.Stderr.find("waiting"), std::string::npos) << "no wait: " << importer.Stderr;
    EXPECT_EQ(importer.Stderr.find("busy"), std::string::npos) << importer.Stderr;
    EXPECT_NE(Log().find(c.words), std::string::npos) << Log();
    // A command that changes the database is refused in the same words, as a failure, not busy.
    const ChildResult tool = RunWithoutRights(BuiltProgram("trzint-db"), {"rebuild"});
    EXPECT_EQ(tool.ExitCode, 2) << tool.Stdout << tool.Stderr;
    EXPECT_NE(tool.Stdout.find(c.words), std::string::npos) << tool.Stdout;
    EXPECT_EQ(tool.Stdout.find("busy"), std::string::npos) << tool.Stdout;
  }
}

TEST_F(RefusalWordsTest, AFolderOrADriveThatIsNotThereIsToldInTheSameWordsByBothPrograms) {
  struct Case {
    const char* name;
    std::string databasePath;
    std::string words;
  };
  const Case cases[] = {
      {"a folder that does not exist", "NOWHERE\\",
       "not found: the folder of the database NOWHERE\\ALLFILES does not exist"},
      {"a drive that is not mapped", "Q:\\DB\\",
       "Drive Q: is not mapped to a folder; set TRZINT_DRIVE_Q to the folder that stands for it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config_.SetDatabasePath(c.databasePath);
    WriteConfig();
    std::remove(At("TRZINT30.LOG").c_str());
    const std::vector<std::pair<std::string, std::string>> unmapped = {{"TRZINT_DRIVE_Q", ""}};
    const ChildResult importer =
        test_support::RunProgram(BuiltProgram("trzint"), {}, folder_.Path(), unmapped);
    EXPECT_EQ(importer.ExitCode, 1) << importer.Stderr;
    EXPECT_NE(Log().find(c.words), std::string::npos) << Log();
    // Said once: the fatal line names the drive, so the notice at the end does not repeat it.
    EXPECT_EQ(importer.Stderr.find(c.words), importer.Stderr.rfind(c.words)) << importer.Stderr;
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"check"},
          {"list"},
          {"--db", c.databasePath + "ALLFILES", "find", "FILE0001.ZIP"}}) {
      const ChildResult tool =
          test_support::RunProgram(BuiltProgram("trzint-db"), words, folder_.Path(), unmapped);
      EXPECT_EQ(tool.ExitCode, 2) << tool.Stderr;
      EXPECT_NE(tool.Stderr.find(c.words), std::string::npos) << words[0] << ": " << tool.Stderr;
    }
  }
  // A database that is not there, named on the command line.
  const ChildResult missing = test_support::RunProgram(
      BuiltProgram("trzint-db"), {"--db", At("NONE/ALLFILES"), "check"}, folder_.Path());
  EXPECT_EQ(missing.ExitCode, 2);
  EXPECT_NE(missing.Stderr.find("not found: the folder of the database " + At("NONE/ALLFILES")),
            std::string::npos)
      << missing.Stderr;
  const ChildResult noFile = test_support::RunProgram(
      BuiltProgram("trzint-db"), {"--db", At("DB/OTHER"), "list"}, folder_.Path());
  EXPECT_EQ(noFile.ExitCode, 2);
  EXPECT_NE(noFile.Stderr.find("not found: there is no database " + At("DB/OTHER") + " (" +
                               At("DB/OTHER.DAT") + " is missing)"),
            std::string::npos)
      << noFile.Stderr;
}

TEST_F(RefusalWordsTest, ADatabaseThisUserMayNotWriteIsLookedAtWithoutAByteWritten) {
  if (!CanDropRights()) GTEST_SKIP() << "running as root without setpriv: rights cannot be dropped";
  struct Case {
    const char* name;
    uint8_t networkType;
    bool folderWritable;
    bool dialog;      // a dialog file is there (a network station had the database open)
    bool cutOff;      // the dialog file is not in normal form
    std::string how;  // the note that says how it is read
  };
  const std::string shared =
      "note: the database cannot be written by this user: it is read under a shared lock of its "
      "files, which keeps every program that writes out until the look ends, and nothing is "
      "written";
  const std::string station =
      "note: the database cannot be written by this user: it is read as a reading station, with "
      "the slot lock of station 4 held as a shared lock for each step, and nothing is written";
  const std::string unlocked =
      "note: the database cannot be written by this user and has no dialog file, so nothing can "
      "be locked";
  const Case cases[] = {
      {"single-user, files of another user", 0, true, false, false, shared},
      {"single-user, a folder that is not writable", 0, false, false, false, shared},
      {"a network database with its dialog file", 2, true, true, false, station},
      {"a network database without a dialog file", 2, false, false, false, unlocked},
      {"a network database whose dialog file holds a cut-off change", 2, true, true, true, station},
  };
  const std::vector<std::pair<std::string, std::string>> fourth = {{"TRZINT_STATION", "4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config_.SetNetworkType(c.networkType);
    WriteConfig();
    std::remove(DialogPath().c_str());
    if (c.dialog) {
      // A station's look (as root) leaves the network's dialog file in normal form.
      ASSERT_EQ(test_support::RunProgram(BuiltProgram("trzint-db"), {"list"}, folder_.Path(),
                                         {{"TRZINT_STATION", "3"}})
                    .ExitCode,
                0);
      ASSERT_TRUE(test_support::PathExists(DialogPath()));
    }
    // Two bytes: neither normal form nor a journal that a replay takes to its end.
    if (c.cutOff) test_support::WriteBytes(DialogPath(), std::string(2, '\0'));
    TakeWriteAccess(c.folderWritable);
    const std::string before = FolderState();
    const ChildResult found =
        RunWithoutRights(BuiltProgram("trzint-db"), {"find", "FILE0007.ZIP"}, fourth);
    EXPECT_EQ(found.ExitCode, 0) << found.Stderr;
    EXPECT_NE(found.Stdout.find("FILE0007.ZIP"), std::string::npos) << found.Stdout;
    EXPECT_NE(found.Stderr.find("trzint-db: " + c.how), std::string::npos) << found.Stderr;
    const bool staleTold =
        found.Stderr.find("what is shown may be out of date") != std::string::npos;
    EXPECT_EQ(staleTold, c.cutOff) << found.Stderr;
    const ChildResult listed = RunWithoutRights(BuiltProgram("trzint-db"), {"list"}, fourth);
    EXPECT_EQ(listed.ExitCode, 0) << listed.Stderr;
    EXPECT_NE(listed.Stdout.find("20 files"), std::string::npos) << listed.Stdout;
    const ChildResult checked = RunWithoutRights(BuiltProgram("trzint-db"), {"check"}, fourth);
    EXPECT_NE(checked.Stdout.find(c.how), std::string::npos) << checked.Stdout << checked.Stderr;
    EXPECT_EQ(checked.ExitCode, c.cutOff ? 4 : 0) << checked.Stdout << checked.Stderr;
    EXPECT_EQ(FolderState(), before) << "a look writes nothing";
    chmod(At("DB").c_str(), 0755);
  }
}

TEST_F(RefusalWordsTest, ALookWaitsOnlyForARealLockConflict) {
  if (!CanDropRights()) GTEST_SKIP() << "running as root without setpriv: rights cannot be dropped";
  config_.SetNetworkType(2);
  WriteConfig();
  ASSERT_EQ(test_support::RunProgram(BuiltProgram("trzint-db"), {"list"}, folder_.Path(),
                                     {{"TRZINT_STATION", "3"}})
                .ExitCode,
            0);
  TakeWriteAccess(true);
  // A writer at work holds the dialog file's gate: the look waits, then says busy.
  int fd = -1;
  bool folderMissing = false;
  ASSERT_EQ(platform::OpenFile(DialogPath(), platform::OpenMode::kReadWrite, fd, folderMissing), 0);
  ASSERT_EQ(platform::LockRange(fd, engine::lock::kGateOffset, 1), 0);
  const ChildResult busy =
      RunWithoutRights(BuiltProgram("trzint-db"), {"list"}, {{"TRZINT_STATION", "4"}});
  platform::CloseFile(fd);
  EXPECT_EQ(busy.ExitCode, 3) << busy.Stderr;
  EXPECT_NE(busy.Stderr.find("busy: another station is writing"), std::string::npos) << busy.Stderr;
  const ChildResult free =
      RunWithoutRights(BuiltProgram("trzint-db"), {"list"}, {{"TRZINT_STATION", "4"}});
  EXPECT_EQ(free.ExitCode, 0) << free.Stderr;
}

}  // namespace
