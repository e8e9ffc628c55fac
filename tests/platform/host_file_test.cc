/*
 * Exercises the host file calls on real files in a temporary folder: opening and creating, reading
 * and writing at a position, attributes, identities and byte range locks. The calls return 0 or an
 * errno value and hand back their results through reference parameters, so many tests start these
 * with a wrong value to see that they are set. The fixture makes the folder the current one; names
 * go in relative, often with backslashes or in another case, and the outcome is checked through
 * the full path. Failures are brought about by a fault hook, and other stations by a second open
 * or a child process.
 */
#include "platform/host_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/refused_call.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

using test_support::ReadBytes;
using test_support::ScopedCurrentFolder;
using test_support::ScopedFaultHook;
using test_support::SizeOf;
using test_support::TempFolder;
using test_support::WriteBytes;

class HostFile : public ::testing::Test {
 protected:
  HostFile() : current_(folder_.Path()) {}
  // Runs before the members are destroyed, so the files are closed while their folder still
  // exists. A test must not close a descriptor from Open or Create itself, since it would be
  // closed a second time here.
  ~HostFile() override {
    for (int fd : open_) CloseFile(fd);
  }
  // A failed open is reported but does not end the test. The -1 then goes into the list like any
  // other value, and closing it merely gives EBADF.
  int Open(const char* name, OpenMode mode = OpenMode::kReadWrite) {
    int fd = -1;
    bool folderMissing = false;
    EXPECT_EQ(OpenFile(name, mode, fd, folderMissing), 0) << name;
    open_.push_back(fd);
    return fd;
  }
  int Create(const char* name) {
    int fd = -1;
    bool folderMissing = false;
    EXPECT_EQ(CreateFile(name, fd, folderMissing), 0) << name;
    open_.push_back(fd);
    return fd;
  }
  // A view of the text without a copy, so the text must live as long as the span is used. The
  // literals passed here do.
  static std::span<const uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  }

  // Must stay above current_, which is built from its path. Members are destroyed in reverse
  // order, so current_ goes first and the folder is not removed while it is still in use as the
  // current one.
  TempFolder folder_;
  ScopedCurrentFolder current_;
  std::vector<int> open_;
};

TEST_F(HostFile, CreateTruncatesAnExistingFile) {
  WriteBytes(folder_.At("A.DAT"), "old contents");
  Create("A.DAT");
  EXPECT_EQ(SizeOf(folder_.At("A.DAT")), 0);
}

TEST_F(HostFile, CreateNewNeverTruncatesNorFollowsALink) {
  WriteBytes(folder_.At("KEEP.ZIP"), "keep me");
  // The link points to a file that does not exist. A create that followed it would make TARGET,
  // which the check below would find.
  ASSERT_EQ(symlink(folder_.At("TARGET").c_str(), folder_.At("LINK.ZIP").c_str()), 0);
  int fd = -1;
  bool folderMissing = false;
  EXPECT_EQ(CreateNewFile("KEEP.ZIP", fd, folderMissing), EEXIST);
  EXPECT_EQ(ReadBytes(folder_.At("KEEP.ZIP")), "keep me");
  // Only failure is required, not a particular errno.
  EXPECT_NE(CreateNewFile("LINK.ZIP", fd, folderMissing), 0);
  EXPECT_FALSE(test_support::PathExists(folder_.At("TARGET")));
  ASSERT_EQ(CreateNewFile("NEW.ZIP", fd, folderMissing), 0);
  CloseFile(fd);
  EXPECT_EQ(SizeOf(folder_.At("NEW.ZIP")), 0);
}

// A file created held is locked before any other program can find it at its name, never
// replaces a file there (nor one that appears while it is being made), and leaves nothing behind
// when the hold is refused.
TEST_F(HostFile, ACreateHeldLocksTheFileBeforeItHasItsName) {
  int fd = -1;
  bool folderMissing = false;
  // Starts as true, so the test also fails if the callback is never called.
  bool seenBeforeTheHold = true;
  // The callback gets the descriptor of the new file and says whether its hold succeeded. Only
  // then is the file given its name.
  ASSERT_EQ(CreateNewFileHeld(
                "CLAIM.DAT",
                [&](int made) {
                  seenBeforeTheHold = test_support::PathExists(folder_.At("CLAIM.DAT"));
                  // Byte 100 lies beyond the end of the empty file, which a range lock allows.
                  return LockRangeShared(made, 100, 1) == 0;
                },
                fd, folderMissing),
            0);
  open_.push_back(fd);
  EXPECT_FALSE(seenBeforeTheHold);
  // A separate open is needed, because the lock of the first one does not count as another's when
  // asked through that same open.
  const int other = Open("CLAIM.DAT");
  bool held = false;
  ASSERT_EQ(RangeHeldByOthers(other, 100, 1, held), 0);
  EXPECT_TRUE(held) << "the first open at the name finds the lock";

  WriteBytes(folder_.At("KEEP.DAT"), "keep me");
  EXPECT_EQ(CreateNewFileHeld(
                "KEEP.DAT", [](int) { return true; }, fd, folderMissing),
            EEXIST);
  // The callback plays the other program and creates the name after the new file was made but
  // before it is named. The late file must win and keep its contents.
  EXPECT_EQ(CreateNewFileHeld(
                "RACE.DAT",
                [&](int) {
                  WriteBytes(folder_.At("RACE.DAT"), "made meanwhile");
                  return true;
                },
                fd, folderMissing),
            EEXIST);
  EXPECT_EQ(ReadBytes(folder_.At("RACE.DAT")), "made meanwhile");
  // A refused hold is reported as EAGAIN, like a lock that is taken, and gives no descriptor.
  EXPECT_EQ(CreateNewFileHeld(
                "NO.DAT", [](int) { return false; }, fd, folderMissing),
            EAGAIN);
  EXPECT_EQ(fd, -1);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is read in no fixed order. The exact list shows that neither NO.DAT nor a
  // temporary file of the refused creates is left.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"CLAIM.DAT", "KEEP.DAT", "RACE.DAT"}));
}

TEST_F(HostFile, ReadOnlyOpenRefusesWritesAndFoldersAreNotFiles) {
  WriteBytes(folder_.At("MAKETARR.DAT"), "abc");
  // The name in small letters finds the file in capitals. The write fails with EBADF, as the host
  // answers for a descriptor opened only for reading.
  const int fd = Open("maketarr.dat", OpenMode::kReadOnly);
  size_t written = 0;
  EXPECT_EQ(WriteAt(fd, 0, Bytes("x"), written), EBADF);
  EXPECT_EQ(ReadBytes(folder_.At("MAKETARR.DAT")), "abc");

  test_support::MakeFolder(folder_.At("AREA"));
  int folderFd = -1;
  bool folderMissing = false;
  // The host itself lets a folder be opened for reading, so the refusal has to come from the layer
  // above it, which must not hand out the descriptor either.
  EXPECT_EQ(OpenFile("AREA", OpenMode::kReadOnly, folderFd, folderMissing), EACCES);
  EXPECT_EQ(folderFd, -1);
}

TEST_F(HostFile, ReportsMissingFileAndMissingFolderApart) {
  int fd = -1;
  // Starts as true so that the first call has to clear it. Both failures return ENOENT, and this
  // flag is the only thing that tells them apart.
  bool folderMissing = true;
  EXPECT_EQ(OpenFile("NONE.DAT", OpenMode::kReadOnly, fd, folderMissing), ENOENT);
  EXPECT_FALSE(folderMissing);
  EXPECT_EQ(OpenFile("NODIR\\NONE.DAT", OpenMode::kReadOnly, fd, folderMissing), ENOENT);
  EXPECT_TRUE(folderMissing);
  EXPECT_EQ(DeleteFile("NONE.DAT", folderMissing), ENOENT);
  EXPECT_FALSE(folderMissing);
  EXPECT_EQ(DeleteFile("NODIR\\NONE.DAT", folderMissing), ENOENT);
  EXPECT_TRUE(folderMissing);
}

TEST_F(HostFile, GetsFolderAndFileAttributes) {
  test_support::MakeFolder(folder_.At("Areas"));
  WriteBytes(folder_.At("Areas/Game.zip"), "x");
  uint8_t attributes = 0xFF;
  bool folderMissing = false;
  // The folder is called Areas on disk and the file Game.zip, so the case is ignored in every part
  // of the path. A folder gives 0x10, a plain file 0.
  EXPECT_EQ(GetAttributes("AREAS", attributes, folderMissing), 0);
  EXPECT_EQ(attributes, 0x10);
  EXPECT_EQ(GetAttributes("AREAS\\GAME.ZIP", attributes, folderMissing), 0);
  EXPECT_EQ(attributes, 0);
  EXPECT_EQ(GetAttributes("AREAS\\NONE.ZIP", attributes, folderMissing), ENOENT);
}

TEST_F(HostFile, PlainFileExistsForAFileButNotAFolder) {
  WriteBytes(folder_.At("ALLFILES.DAT"), "x");
  test_support::MakeFolder(folder_.At("AREAS"));
  struct Case {
    const char* name;
    bool exists;
  };
  // The function only answers yes or no, so a missing folder, an empty name and a folder with a
  // trailing backslash are all simply false.
  const Case cases[] = {
      {"ALLFILES.DAT", true}, {"allfiles.dat", true},     {"AREAS", false}, {"AREAS\\", false},
      {"NONE.DAT", false},    {"NODIR\\NONE.DAT", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlainFileExists(c.name), c.exists);
  }
}

TEST_F(HostFile, GetsTheLengthOfAFileByItsName) {
  test_support::MakeFolder(folder_.At("Db"));
  WriteBytes(folder_.At("Db/AllFiles.ix"), "seven b");
  // The odd starting values show that success sets both results. A missing file sets the length
  // back to 0, so the 7 of the call before does not remain.
  uint64_t length = 99;
  bool folderMissing = true;
  EXPECT_EQ(GetFileLength("DB\\ALLFILES.IX", length, folderMissing), 0);
  EXPECT_EQ(length, 7u);
  EXPECT_FALSE(folderMissing);
  EXPECT_EQ(GetFileLength("DB\\NONE.IX", length, folderMissing), ENOENT);
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(folderMissing);
  EXPECT_EQ(GetFileLength("NODB\\ALLFILES.IX", length, folderMissing), ENOENT);
  EXPECT_TRUE(folderMissing);
}

TEST_F(HostFile, ZeroByteWriteSetsTheLength) {
  const int fd = Create("J.DIA");
  size_t written = 0;
  ASSERT_EQ(WriteAt(fd, 0, Bytes("journal"), written), 0);
  // A write of no bytes makes its position the file's length: at 1 it cuts the 7 bytes down to
  // "j", and at 10 it extends the file with nine zero bytes. The expected string needs its
  // explicit length because of those zeros.
  ASSERT_EQ(WriteAt(fd, 1, {}, written), 0);
  EXPECT_EQ(SizeOf(folder_.At("J.DIA")), 1);
  ASSERT_EQ(WriteAt(fd, 10, {}, written), 0);
  EXPECT_EQ(ReadBytes(folder_.At("J.DIA")), std::string("j\0\0\0\0\0\0\0\0\0", 10));
}

TEST_F(HostFile, EachTransferIsOneHostCallAtItsPosition) {
  const int fd = Create("T.DAT");
  // The counters run on through the whole process, so only the difference counts.
  const FileCallCounts before = CallCounts();
  size_t count = 0;
  ASSERT_EQ(WriteAt(fd, 5, Bytes("hello"), count), 0);
  EXPECT_EQ(count, 5u);
  std::vector<uint8_t> buffer(8);
  // The write at 5 left bytes 0 to 4 as zeros and the file 10 bytes long. Reading 8 bytes from 3
  // therefore gets 7: two zeros and "hello". The short count is returned as it is, with no second
  // call for the missing byte.
  ASSERT_EQ(ReadAt(fd, 3, buffer, count), 0);
  EXPECT_EQ(count, 7u);  // the file ends after 10 bytes
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 7), std::string("\0\0hello", 7));
  EXPECT_EQ(CallCounts().Writes - before.Writes, 1u);
  EXPECT_EQ(CallCounts().Reads - before.Reads, 1u);
  uint64_t size = 0;
  ASSERT_EQ(FileSize(fd, size), 0);
  EXPECT_EQ(size, 10u);
}

TEST_F(HostFile, FaultHookFailsOrShortensCalls) {
  const int fd = Create("F.DAT");
  size_t count = 0;
  ASSERT_EQ(WriteAt(fd, 0, Bytes("0123456789"), count), 0);
  std::vector<FileOp> seen;
  // The hook is asked before a call. An errno it returns becomes the call's result, and lowering
  // the byte count shortens the transfer, here the read from 10 bytes to 3.
  ScopedFaultHook hook([&](FileOp op, int, uint64_t position, size_t& bytes) {
    seen.push_back(op);
    if (op == FileOp::kRead && position == 0) bytes = 3;
    if (op == FileOp::kWrite) return ENOSPC;
    if (op == FileOp::kSync) return EIO;
    if (op == FileOp::kDuplicate) return EMFILE;
    return 0;
  });
  std::vector<uint8_t> buffer(10);
  ASSERT_EQ(ReadAt(fd, 0, buffer, count), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(WriteAt(fd, 0, Bytes("x"), count), ENOSPC);
  // After a failure the results are reset as well: no bytes written, and -1 in place of the
  // duplicate that started as 0.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(SyncFile(fd), EIO);
  int duplicate = 0;
  EXPECT_EQ(DuplicateHandle(fd, duplicate), EMFILE);
  EXPECT_EQ(duplicate, -1);
  // One entry for each call in the order made, so a failed call was not tried again.
  EXPECT_EQ(seen, (std::vector<FileOp>{FileOp::kRead, FileOp::kWrite, FileOp::kSync,
                                       FileOp::kDuplicate}));
  EXPECT_EQ(ReadBytes(folder_.At("F.DAT")), "0123456789");
}

TEST_F(HostFile, OpenAndCreateAskTheHookFirst) {
  WriteBytes(folder_.At("A.DAT"), "x");
  ScopedFaultHook hook([](FileOp op, int, uint64_t, size_t&) {
    return op == FileOp::kOpen ? EIO : op == FileOp::kCreate ? EMFILE : 0;
  });
  int fd = -1;
  bool folderMissing = false;
  EXPECT_EQ(OpenFile("A.DAT", OpenMode::kReadWrite, fd, folderMissing), EIO);
  EXPECT_EQ(CreateFile("B.DAT", fd, folderMissing), EMFILE);
  // The hook refused before the host was asked, so no empty file was made.
  EXPECT_FALSE(test_support::PathExists(folder_.At("B.DAT")));
}

// The identity of a name is the one the open found while the name leads to that file, and
// another one once a different file took the name; also on a host without statx.
TEST_F(HostFile, IdentifyPathAgreesWithTheOpen) {
  // The same steps serve every way of asking the host. A failed ASSERT only leaves this lambda,
  // not the test.
  const auto check = [&](const std::string& way) {
    SCOPED_TRACE(way);
    WriteBytes(folder_.At("ID.DAT"), "first");
    int fd = -1;
    bool folderMissing = false;
    OpenedFile opened;
    ASSERT_EQ(OpenFile("ID.DAT", OpenMode::kReadWrite, fd, folderMissing, &opened), 0);
    FileIdentity now;
    EXPECT_EQ(IdentifyPath(opened.HostPath, now), 0);
    EXPECT_EQ(now, opened.Identity);
    EXPECT_NE(now.Inode, 0u);
    WriteBytes(folder_.At("OTHER.DAT"), "second");
    // OTHER.DAT was made while the first file still existed, so the two cannot have the same inode
    // number, and the rename puts the new one under the old name.
    ASSERT_EQ(std::rename(folder_.At("OTHER.DAT").c_str(), folder_.At("ID.DAT").c_str()), 0);
    EXPECT_EQ(IdentifyPath(opened.HostPath, now), 0);
    EXPECT_NE(now, opened.Identity) << "another file has the name now";
    ASSERT_EQ(std::remove(folder_.At("ID.DAT").c_str()), 0);
    EXPECT_EQ(IdentifyPath(opened.HostPath, now), ENOENT);
    CloseFile(fd);
  };
  check("statx");
  // ENOSYS is the answer of a kernel without statx, EPERM one that a sandbox may give. Each
  // refusal is set up in a child so that it does not stay with the test process.
  for (const int refusal : {ENOSYS, EPERM}) {
    const test_support::ChildResult child = test_support::RunInChild([&] {
      if (!test_support::RefuseSystemCall(SYS_statx, refusal)) std::_Exit(2);
      check("stat, statx refused with " + std::to_string(refusal));
      // The child's failures are not counted in the parent, so they travel as the exit code: 1 for
      // a failed check, 2 when statx could not be refused.
      std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_EQ(child.ExitCode, 0) << child.Stdout << child.Stderr;
  }
}

TEST_F(HostFile, DuplicateIsAnotherHandleOfTheSameFile) {
  const int fd = Create("D.DAT");
  int duplicate = -1;
  ASSERT_EQ(DuplicateHandle(fd, duplicate), 0);
  EXPECT_NE(duplicate, fd);
  size_t count = 0;
  ASSERT_EQ(WriteAt(duplicate, 0, Bytes("dup"), count), 0);
  // Closing the duplicate must leave the first handle usable, which the sync shows.
  EXPECT_EQ(CloseFile(duplicate), 0);
  EXPECT_EQ(SyncFile(fd), 0);
  EXPECT_EQ(ReadBytes(folder_.At("D.DAT")), "dup");
  EXPECT_EQ(CloseFile(-1), EBADF);
}

TEST_F(HostFile, TwoOpensOfOneFileConflictLikeTwoStations) {
  WriteBytes(folder_.At("ALLFILES.DIA"), std::string(3, '\0'));
  const int first = Open("ALLFILES.DIA");
  const int second = Open("ALLFILES.DIA");
  // Locks belong to the open and not to the process, so two opens in one process conflict as two
  // stations would. Bytes 1 and 2 are held now, and a request that overlaps just byte 2 is
  // refused.
  ASSERT_EQ(LockRange(first, 1, 2), 0);
  EXPECT_EQ(LockRange(second, 2, 1), EAGAIN);
  EXPECT_EQ(LockRange(second, 0, 1), 0) << "a neighbouring byte is free";
  EXPECT_EQ(LockRange(second, 1000, 10), 0) << "beyond the end of the file";
  // The second open holds bytes 1000 to 1009, so the conflict works in the other direction too.
  EXPECT_EQ(LockRange(first, 1005, 1), EAGAIN);
  ASSERT_EQ(UnlockRange(first, 1, 2), 0);
  EXPECT_EQ(LockRange(second, 1, 2), 0);
}

TEST_F(HostFile, ALockHeldByAnotherProcessIsRefusedAndGoesWithIt) {
  WriteBytes(folder_.At("ALLFILES.DIA"), std::string(3, '\0'));
  const std::string path = folder_.At("ALLFILES.DIA");
  test_support::RunningChild holder([path] {
    int fd = -1;
    bool folderMissing = false;
    if (OpenFile(path, OpenMode::kReadWrite, fd, folderMissing) != 0) std::exit(2);
    if (LockRange(fd, 0, 1) != 0) std::exit(3);
    std::printf("locked\n");
    // Output to a pipe is buffered, so without the flush the parent would wait in vain while the
    // child sleeps in pause.
    std::fflush(stdout);
    pause();
  });
  ASSERT_TRUE(holder.WaitForOutput("locked"));
  const int fd = Open("ALLFILES.DIA");
  EXPECT_EQ(LockRange(fd, 0, 1), EAGAIN);
  holder.SendSignal(SIGKILL);
  // SendSignal does not wait for the end. Only once the child is gone has the host surely closed
  // its file and dropped the lock.
  holder.Wait();
  EXPECT_EQ(LockRange(fd, 0, 1), 0);
}

TEST_F(HostFile, FindsTheRangesOtherProcessesHoldAndTakesNoLock) {
  WriteBytes(folder_.At("ALLFILES.DIA"), std::string(60, '\0'));
  const std::string path = folder_.At("ALLFILES.DIA");
  constexpr int64_t kFourGiB = int64_t{1} << 32;
  // 8589938692, beyond what 32 bits can hold, so a range cut to 32 bits would be reported in the
  // wrong place.
  constexpr int64_t kStationFour = (int64_t{1} << 33) + 4096 + 4;
  // A station's open-file-description locks, and a classic shared record lock as another kind
  // of program takes it.
  test_support::RunningChild holder([path] {
    int fd = -1;
    bool folderMissing = false;
    if (OpenFile(path, OpenMode::kReadWrite, fd, folderMissing) != 0) std::exit(2);
    if (LockRange(fd, 0, 1) != 0 || LockRange(fd, 3, 51) != 0 || LockRange(fd, kStationFour, 1))
      std::exit(3);
    // A classic record lock belongs to a process, so its owner's process number can be told. An
    // open-file-description lock has no such owner, and the table below expects the holder's
    // number for the classic one only.
    if (!test_support::TakeClassicReadLock(fd, kFourGiB, 1)) std::exit(4);
    std::printf("locked\n");
    std::fflush(stdout);
    pause();
  });
  ASSERT_TRUE(holder.WaitForOutput("locked"));
  const int fd = Open("ALLFILES.DIA", OpenMode::kReadOnly);
  ASSERT_EQ(LockRange(Open("ALLFILES.DIA"), 100, 1), 0) << "held by this process, another open";
  // A read-only open holds a shared lock where a write lock is asked for; its own locks are
  // none of the ranges other programs hold.
  ASSERT_EQ(LockRange(fd, 200, 1), 0);
  std::vector<HeldRange> held;
  // Offset and length 0 ask for the whole file, including ranges past its end. The byte at 200 is
  // held through this same handle and must not be among the five.
  ASSERT_EQ(FindHeldRanges(fd, 0, 0, held), 0);
  ASSERT_EQ(held.size(), 5u);
  // In order of offset, since the loop compares by position.
  const struct {
    int64_t offset, length;
    bool write;
    bool pid;
  } expected[] = {{0, 1, true, false},
                  {3, 51, true, false},
                  {100, 1, true, false},
                  {kFourGiB, 1, false, true},
                  {kStationFour, 1, true, false}};
  for (size_t i = 0; i < held.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(held[i].Offset, expected[i].offset);
    EXPECT_EQ(held[i].Length, expected[i].length);
    EXPECT_EQ(held[i].Write, expected[i].write);
    EXPECT_EQ(held[i].Pid == holder.Pid(), expected[i].pid) << held[i].Pid;
  }
  // Within a part of the file only what lies there.
  ASSERT_EQ(FindHeldRanges(fd, 1, 10, held), 0);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].Offset, 3);
  // The holder's range is bytes 3 to 53 and the part looked at is 1 to 10, so the piece reported
  // is 3 to 10, which is 8 bytes.
  EXPECT_EQ(held[0].Length, 8);
  // The look took nothing: the holder's bytes next to its own are free to lock.
  EXPECT_EQ(LockRange(Open("ALLFILES.DIA"), 1, 2), 0);
  holder.SendSignal(SIGKILL);
  holder.Wait();
  ASSERT_EQ(FindHeldRanges(fd, 0, 0, held), 0);
  // The holder's ranges ended with it. The two that remain were taken through other opens of this
  // process, so they still count as held by others for this handle.
  EXPECT_EQ(held.size(), 2u) << "what this process holds: bytes 1 to 2 and 100";
}

}  // namespace
}  // namespace platform
