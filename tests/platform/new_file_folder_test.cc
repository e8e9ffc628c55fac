/*
 * Checks NewFileFolder against real files: what CreateEmpty reports in `existed` and what is then
 * on disk. The fixture makes the board the current folder, because Open is given names relative to
 * it. In each test Open comes before CreateEmpty, whose return value is an error number, separate
 * from `existed`. The last test forks a child per case, since a refused mknod stays refused for
 * the process that asked for it; the parent then looks at the same folder.
 */
#include "platform/new_file_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/refused_call.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

using test_support::ChildResult;
using test_support::MakeFolder;
using test_support::PathExists;
using test_support::ReadBytes;
using test_support::RunInChild;
using test_support::ScopedCurrentFolder;
using test_support::SizeOf;
using test_support::TempFolder;
using test_support::WriteBytes;

class NewFileFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeFolder(board_.At("FILES"));
    WriteBytes(board_.At("FILES/game.zip"), "uploaded");
    // The target lies outside the board, so a create that followed the link would reach a file
    // that is not the folder's own.
    ASSERT_EQ(symlink("/etc/passwd", board_.At("FILES/LINK.ZIP").c_str()), 0);
  }
  TempFolder board_;
  // Declared after `board_` because its initializer reads `board_.Path()`; being destroyed in
  // reverse order, it also goes first.
  ScopedCurrentFolder current_{board_.Path()};
};

TEST_F(NewFileFolderTest, CreatesNewNamesAndLeavesEveryExistingOne) {
  NewFileFolder folder;
  bool folderMissing = true;
  ASSERT_EQ(folder.Open("files\\", folderMissing), 0) << "the folder is found in any letter case";
  EXPECT_FALSE(folderMissing);
  // Made by another program after the folder was read, under exactly the name asked for.
  WriteBytes(board_.At("FILES/LATE.ZIP"), "late");
  struct Case {
    const char* name;
    bool existed;
  };
  // The order matters: "new.zip" exists only because the first case made NEW.ZIP. "GAME.ZIP"
  // matches game.zip, which differs from it in letter case alone.
  const Case cases[] = {
      {"NEW.ZIP", false}, {"GAME.ZIP", true}, {"game.zip", true},   {"LINK.ZIP", true},
      {"LATE.ZIP", true}, {"new.zip", true},  {"Other.Txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as the opposite of the expected answer, so a call that never sets it fails the case.
    bool existed = !c.existed;
    EXPECT_EQ(folder.CreateEmpty(c.name, existed), 0);
    EXPECT_EQ(existed, c.existed);
  }
  EXPECT_EQ(SizeOf(board_.At("FILES/NEW.ZIP")), 0);
  EXPECT_EQ(SizeOf(board_.At("FILES/Other.Txt")), 0);
  EXPECT_FALSE(PathExists(board_.At("FILES/new.zip"))) << "made once, as first spelled";
  EXPECT_EQ(ReadBytes(board_.At("FILES/game.zip")), "uploaded");
  EXPECT_EQ(ReadBytes(board_.At("FILES/LATE.ZIP")), "late");
  EXPECT_FALSE(PathExists(board_.At("FILES/GAME.ZIP")));
  // readlink adds no terminating zero; the cleared array and the byte held back supply it.
  char target[64] = {};
  EXPECT_GT(readlink(board_.At("FILES/LINK.ZIP").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), "/etc/passwd") << "the link is left as it is";
}

TEST_F(NewFileFolderTest, TheCurrentFolderAndMissingFolders) {
  NewFileFolder current;
  bool folderMissing = true;
  // An empty name opens the current folder, so HERE.ZIP lands in the board itself, beside FILES.
  ASSERT_EQ(current.Open("", folderMissing), 0);
  bool existed = true;
  EXPECT_EQ(current.CreateEmpty("HERE.ZIP", existed), 0);
  EXPECT_FALSE(existed);
  EXPECT_EQ(SizeOf(board_.At("HERE.ZIP")), 0);

  for (const char* missing : {"NOWHERE\\", "FILES\\NOWHERE", "NOWHERE\\DEEPER\\"}) {
    SCOPED_TRACE(missing);
    NewFileFolder folder;
    folderMissing = false;
    EXPECT_EQ(folder.Open(missing, folderMissing), ENOENT);
    EXPECT_TRUE(folderMissing) << "path not found";
    EXPECT_FALSE(folder.IsOpen());
  }
}

// From here on every mknod of this process fails with `error`, as on a file system that makes no
// files that way (for a forked child only).
bool RefuseMknod(int error) {
#ifdef SYS_mknod
  if (!test_support::RefuseSystemCall(SYS_mknod, error)) return false;
#endif
  return test_support::RefuseSystemCall(SYS_mknodat, error);
}

TEST_F(NewFileFolderTest, AFileSystemWithoutMknodGetsTheExclusiveCreate) {
  struct Case {
    const char* name;
    int error;
    int exitCode;  // 0: made by the exclusive create; 3: the error came back
  };
  const Case cases[] = {
      {"operation not permitted", EPERM, 0},
      {"not supported", EOPNOTSUPP, 0},
      {"no such call", ENOSYS, 0},
      {"a real refusal is not retried", EACCES, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so each needs its own name: a file left by an earlier case would
    // come back as already existing.
    const std::string name = "MADE" + std::to_string(c.error) + ".ZIP";
    const ChildResult child = RunInChild([&] {
      NewFileFolder folder;
      bool folderMissing = false;
      // Open runs before the refusal is set, so only the creates meet it. Exit codes 1, 2, 4 and 5
      // tell which step failed.
      if (folder.Open("FILES\\", folderMissing) != 0) std::_Exit(1);
      if (!RefuseMknod(c.error)) std::_Exit(2);
      bool existed = true;
      const int error = folder.CreateEmpty(name, existed);
      // Tested before the general failure: EACCES coming back gives the expected 3, while EPERM
      // coming back also gives 3 and fails its case, which expects 0.
      if (error == c.error) std::_Exit(3);
      if (error != 0 || existed) std::_Exit(4);
      // The existing names stay as they are on that path too.
      if (folder.CreateEmpty("LINK.ZIP", existed) != 0 || !existed) std::_Exit(5);
      std::_Exit(0);
    });
    EXPECT_EQ(child.ExitCode, c.exitCode) << child.Stderr;
    if (c.exitCode == 0) {
      struct stat info;
      ASSERT_EQ(stat(board_.At("FILES/" + name).c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(info.st_size, 0);
    } else {
      EXPECT_FALSE(PathExists(board_.At("FILES/" + name)));
    }
  }
}

}  // namespace
}  // namespace platform
