/*
 * Checks how DOS names become host paths: backslashes and slashes separate, existing components
 * are found in any letter case, and a drive letter stands for the folder given in its
 * TRZINT_DRIVE_ variable. The fixture builds a small tree in mixed case and makes it current, so
 * that a name in another case has something to be matched with. A drive without a variable leaves
 * one notice for the whole process, which is why the tests on it run in a child.
 */
#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/dos_error.h"
#include "platform/host_file.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

using test_support::MakeFolder;
using test_support::PathExists;
using test_support::ScopedCurrentFolder;
using test_support::ScopedEnvironment;
using test_support::TempFolder;
using test_support::WriteBytes;

class DosNames : public ::testing::Test {
 protected:
  DosNames() : current_(folder_.Path()) {
    MakeFolder(folder_.At("Db/Sub"));
    WriteBytes(folder_.At("Db/Files.Dat"), "x");
    WriteBytes(folder_.At("Db/Sub/Game.Zip"), "x");
    WriteBytes(folder_.At("FILEAREA.DAT"), "x");
  }
  // Declared before current_, which is initialized from its path.
  TempFolder folder_;
  ScopedCurrentFolder current_;
};

struct NameCase {
  const char* name;
  const char* dosName;
  const char* hostPath;  // relative to the current folder unless it starts with '/'
  // True when a component before the last is missing or is no folder; a missing last component
  // leaves it false.
  bool folderMissing;
};

const NameCase kRelativeCases[] = {
    {"spelled as stored", "FILEAREA.DAT", "FILEAREA.DAT", false},
    {"a file in another letter case", "filearea.dat", "FILEAREA.DAT", false},
    {"a folder and a file in another letter case", "DB\\FILES.DAT", "Db/Files.Dat", false},
    {"two folders deep", "db\\SUB\\game.zip", "Db/Sub/Game.Zip", false},
    {"slash separates too", "DB/SUB/GAME.ZIP", "Db/Sub/Game.Zip", false},
    {"doubled separators", "DB\\\\SUB\\GAME.ZIP", "Db/Sub/Game.Zip", false},
    {"a trailing backslash names the folder", "DB\\", "Db", false},
    {"a new file keeps its spelling", "DB\\NewFile.TXT", "Db/NewFile.TXT", false},
    {"a missing file is not a missing path", "DB\\NOFILE.DAT", "Db/NOFILE.DAT", false},
    {"a missing folder on the way", "NODIR\\FILE.DAT", "NODIR/FILE.DAT", true},
    {"a file used as a folder", "FILEAREA.DAT\\X", "FILEAREA.DAT/X", true},
    {"dot components stay", ".\\DB\\..\\FILEAREA.DAT", "./Db/../FILEAREA.DAT", false},
};

TEST_F(DosNames, ResolvesRelativeNames) {
  for (const NameCase& c : kRelativeCases) {
    SCOPED_TRACE(c.name);
    const ResolvedName resolved = ResolveName(c.dosName);
    EXPECT_EQ(resolved.Error, 0);
    EXPECT_EQ(resolved.HostPath, c.hostPath);
    EXPECT_EQ(resolved.FolderMissing, c.folderMissing);
  }
}

TEST_F(DosNames, PrefersTheExactSpellingOverAnotherCase) {
  // Needs a host that tells letter case apart, since the two files now differ in nothing else.
  WriteBytes(folder_.At("filearea.dat"), "y");
  EXPECT_EQ(ResolveName("filearea.dat").HostPath, "filearea.dat");
  EXPECT_EQ(ResolveName("FILEAREA.DAT").HostPath, "FILEAREA.DAT");
}

TEST_F(DosNames, EmptyNameNamesNothing) {
  const ResolvedName resolved = ResolveName("");
  EXPECT_EQ(resolved.Error, ENOENT);
  uint8_t attributes = 0;
  bool folderMissing = false;
  EXPECT_EQ(GetAttributes("", attributes, folderMissing), ENOENT);
}

TEST_F(DosNames, MapsADriveLetterToItsFolder) {
  ScopedEnvironment drive("TRZINT_DRIVE_C", folder_.Path());
  // Here hostPath is what follows the drive's folder; C: alone adds nothing to it.
  const NameCase cases[] = {
      {"drive root and a folder", "C:\\DB\\FILES.DAT", "/Db/Files.Dat", false},
      {"lower-case drive letter", "c:\\db\\sub\\GAME.ZIP", "/Db/Sub/Game.Zip", false},
      {"drive without a backslash", "C:FILEAREA.DAT", "/FILEAREA.DAT", false},
      {"the drive alone", "C:", "", false},
      {"missing folder behind the drive", "C:\\NODIR\\X", "/NODIR/X", true},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ResolvedName resolved = ResolveName(c.dosName);
    EXPECT_EQ(resolved.Error, 0);
    EXPECT_EQ(resolved.HostPath, folder_.Path() + c.hostPath);
    EXPECT_EQ(resolved.FolderMissing, c.folderMissing);
  }
}

TEST_F(DosNames, AnAbsoluteHostPathStaysAsItIs) {
  const std::string path = folder_.At("Db/Files.Dat");
  EXPECT_EQ(ResolveName(path).HostPath, path);
  // Letter case is matched in absolute paths too, so DB/FILES.DAT turns into Db/Files.Dat.
  EXPECT_EQ(ResolveName(folder_.At("DB/FILES.DAT")).HostPath, path);
}

TEST_F(DosNames, AnUnmappedDriveIsPathNotFoundWithOneNotice) {
  // The notice is given once per process, so the process is a fresh child.
  const test_support::ChildResult child = test_support::RunInChild([] {
    unsetenv("TRZINT_DRIVE_Q");
    unsetenv("TRZINT_DRIVE_R");
    const ResolvedName resolved = ResolveName("Q:\\DB\\FILES.DAT");
    // Each check has an exit code of its own, 10 to 14, so that the parent's failure message tells
    // which step went wrong.
    if (resolved.Error != ENOENT || !resolved.FolderMissing) std::exit(10);
    if (DosErrorFromErrno(resolved.Error, resolved.FolderMissing) != kDosPathNotFound) {
      std::exit(11);
    }
    ResolveName("R:\\OTHER");  // a second unmapped drive does not replace the first notice
    // Returns the notice and gives it up: the lookup of Q: below must not raise it again.
    const std::string notice = TakeUnmappedDriveNotice();
    if (notice.find("Q:") == std::string::npos) std::exit(12);
    if (notice.find("TRZINT_DRIVE_Q") == std::string::npos) std::exit(13);
    ResolveName("Q:\\AGAIN");
    if (!TakeUnmappedDriveNotice().empty()) std::exit(14);
    std::exit(0);
  });
  EXPECT_EQ(child.ExitCode, 0);
}

TEST_F(DosNames, NoNoticeWhileEveryDriveIsMapped) {
  const test_support::ChildResult child = test_support::RunInChild([this] {
    // Set in the child, so the parent's environment stays as it was.
    setenv("TRZINT_DRIVE_D", folder_.Path().c_str(), 1);
    ResolveName("D:\\FILEAREA.DAT");
    std::exit(TakeUnmappedDriveNotice().empty() ? 0 : 1);
  });
  EXPECT_EQ(child.ExitCode, 0);
}

TEST_F(DosNames, CreatesNewFilesAsSpelledInsideTheStoredFolder) {
  int fd = -1;
  bool folderMissing = false;
  // Fatal on failure, because there would be no open file for the close that follows.
  ASSERT_EQ(CreateFile("db\\sub\\NEW.TXT", fd, folderMissing), 0);
  CloseFile(fd);
  EXPECT_TRUE(PathExists(folder_.At("Db/Sub/NEW.TXT")));
  // A db folder beside Db would mean that the letter case of the stored folder had been ignored.
  EXPECT_FALSE(PathExists(folder_.At("db")));
}

}  // namespace
}  // namespace platform
