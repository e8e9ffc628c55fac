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

}  // namespace
