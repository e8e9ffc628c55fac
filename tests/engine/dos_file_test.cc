/*
 * Checks the DOS-style file calls against real files in a temporary folder: how transfers are cut
 * into pieces, how the position moves, which engine codes host failures turn into, and how file
 * names are split and completed. The fixture makes its folder the current one, so a DOS name
 * without a path leads there, and holds one file that it closes at the end. Fault hooks at the
 * host layer record, shorten or fail calls on their way. Status and last DOS error are global
 * state, so a test that provokes several errors clears them in between. The name tests at the end
 * need no fixture.
 */
#include "engine/dos_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/status.h"
#include "platform/host_file.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/temp_folder.h"

namespace engine {
namespace {

using platform::FileOp;
using test_support::ReadBytes;
using test_support::ScopedCurrentFolder;
using test_support::ScopedFaultHook;
using test_support::SizeOf;
using test_support::TempFolder;
using test_support::WriteBytes;

// One read or write as the hook sees it. Count is the number of bytes asked for, not the number
// moved, and the defaulted comparison lets whole sequences be compared in one check.
struct Transfer {
  FileOp Op;
  uint64_t Position;
  size_t Count;
  bool operator==(const Transfer&) const = default;
};

// The destructor body runs before the members are destroyed, so the file is closed while its
// folder still exists. A test may close file_ itself, since a closed file has handle -1 and is
// then passed over.
class DosFileLayer : public ::testing::Test {
 protected:
  DosFileLayer() : current_(folder_.Path()) {
    ClearStatus();
    LastDosError = 0;
    LastDosFunction = 0;
  }
  ~DosFileLayer() override {
    if (file_.Handle >= 0) DosClose(file_);
  }
  // Creates `name` holding `contents` and opens it in file_.
  void OpenWith(const char* name, std::string_view contents, bool shared = false) {
    // The contents are written through the host path, but the file is opened by its DOS name,
    // which resolves through the current folder. file_ must be closed before a second OpenWith:
    // the old handle would be lost, and a plain open still holding the same file would refuse the
    // new one.
    WriteBytes(folder_.At(name), contents);
    AssignDosName(file_, name);
    ASSERT_TRUE(DosOpen(file_, shared)) << EngineError;
  }
  // Records every read and write the host is asked for.
  ScopedFaultHook RecordTransfers() {
    // Recording lasts as long as the returned hook lives, so callers keep it in a block that ends
    // before they compare. Returning 0 lets the host call go ahead unchanged. The hook appends, so
    // a test that measures more than once empties transfers_ first.
    return ScopedFaultHook([this](FileOp op, int, uint64_t position, size_t& count) {
      if (op == FileOp::kRead || op == FileOp::kWrite) transfers_.push_back({op, position, count});
      return 0;
    });
  }

  // `fill` (FillAt or ZeroAt) of `count` zeros at 3 into a file of 'x' bytes longer than that:
  // the writes are `chunks` one after the other, the zeros land there and nothing else changes.
  void ExpectZerosWritten(bool (*fill)(DosFile&, int64_t, int64_t), size_t count,
                          const std::vector<size_t>& chunks, size_t size) {
    // The size must be at least 3 + count, or the length of the tail compared below would wrap
    // around as an unsigned number. With 1025 zeros in 4000 bytes, 3 bytes stay 'x' in front and
    // 2972 behind, so a write one byte off at either end shows.
    OpenWith("FILL.DAT", std::string(size, 'x'));
    transfers_.clear();
    {
      ScopedFaultHook hook = RecordTransfers();
      ASSERT_TRUE(fill(file_, 3, static_cast<int64_t>(count)));
    }
    // The pieces must follow each other without gap or overlap: 1025 bytes cut into 1024 and 1
    // give writes at 3 and at 1027.
    std::vector<Transfer> expected;
    uint64_t position = 3;
    for (size_t chunk : chunks) {
      expected.push_back({FileOp::kWrite, position, chunk});
      position += chunk;
    }
    EXPECT_EQ(transfers_, expected);
    const std::string bytes = ReadBytes(folder_.At("FILL.DAT"));
    EXPECT_EQ(bytes.substr(0, 3), "xxx");
    EXPECT_EQ(bytes.substr(3, count), std::string(count, '\0'));
    EXPECT_EQ(bytes.substr(3 + count), std::string(size - 3 - count, 'x'));
    // Callers run this in a loop over the same name, and the next plain open would be refused
    // while this one holds the file.
    DosClose(file_);
  }

  // The order of these two members matters: current_ is built from the path of folder_, so folder_
  // has to be declared first, and it is destroyed last.
  TempFolder folder_;
  ScopedCurrentFolder current_;
  DosFile file_;
  std::vector<Transfer> transfers_;
};

TEST_F(DosFileLayer, ReadAtMovesAtMost65520BytesPerCall) {
  struct Case {
    const char* name;
    size_t count;
    std::vector<size_t> chunks;
  };
  // The largest case reads 131047 bytes from position 5, which stays inside the 196560 bytes of
  // the file, so no case can end as a short read. The empty case still reaches the host once.
  const Case cases[] = {
      {"65521 bytes: 65520 then 1", 65521, {65520, 1}},
      {"exactly 65520: one call", 65520, {65520}},
      {"two full chunks and a bit", 2 * 65520 + 7, {65520, 65520, 7}},
      {"zero bytes: one empty call", 0, {0}},
  };
  std::string contents(3 * 65520, '\0');
  // The pattern repeats every 256 bytes, and 65520 is no multiple of 256, so a second piece read
  // from the wrong place or stored at the wrong offset does not match by chance.
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7);
  OpenWith("BIG.DAT", contents);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transfers_.clear();
    std::vector<uint8_t> buffer(c.count);
    {
      ScopedFaultHook hook = RecordTransfers();
      ASSERT_TRUE(ReadAt(file_, 5, buffer));
    }
    std::vector<Transfer> expected;
    uint64_t position = 5;
    for (size_t chunk : c.chunks) {
      expected.push_back({FileOp::kRead, position, chunk});
      position += chunk;
    }
    EXPECT_EQ(transfers_, expected);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), contents.substr(5, c.count));
    // The position ends just behind the last byte read, for example at 65526 after 65521 bytes
    // from 5, and does not stop at the end of the first piece.
    EXPECT_EQ(file_.Position, static_cast<int64_t>(5 + c.count));
  }
}

TEST_F(DosFileLayer, WriteAtMovesAtMost65520BytesPerCall) {
  OpenWith("OUT.DAT", "");
  std::vector<uint8_t> data(65521);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
  {
    ScopedFaultHook hook = RecordTransfers();
    ASSERT_TRUE(WriteAt(file_, 10, data));
  }
  // The second piece starts at 10 + 65520 = 65530 and holds the one byte left, which makes the
  // file 65531 bytes long. The ten bytes before the write position are a gap whose contents are
  // not compared.
  EXPECT_EQ(transfers_,
            (std::vector<Transfer>{{FileOp::kWrite, 10, 65520}, {FileOp::kWrite, 65530, 1}}));
  const std::string written = ReadBytes(folder_.At("OUT.DAT"));
  ASSERT_EQ(written.size(), 65531u);
  EXPECT_EQ(written.substr(10), std::string(data.begin(), data.end()));
}

TEST_F(DosFileLayer, FillAtWritesZerosIn1024BytePieces) {
  struct Case {
    const char* name;
    size_t count;
    std::vector<size_t> chunks;
  };
  // 3000 bytes are 2 * 1024 + 952, written at 3, 1027 and 2051.
  const Case cases[] = {
      {"1024: one piece", 1024, {1024}},
      {"1025: 1024 then 1", 1025, {1024, 1}},
      {"3000: two pieces and the rest", 3000, {1024, 1024, 952}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectZerosWritten(FillAt, c.count, c.chunks, 4000);
  }
}

// A keyed file that grows by a super-page gets its zeros in one write, or in WriteAt's pieces of
// 65520 when it is larger; the bytes are those FillAt writes.
TEST_F(DosFileLayer, ZeroAtWritesZerosInOneWriteUpToTheLargestTransfer) {
  struct Case {
    const char* name;
    size_t count;
    std::vector<size_t> chunks;
  };
  const Case cases[] = {
      {"1025: one write, not 1024 then 1", 1025, {1025}},
      {"a super-page of six keys", 7414, {7414}},
      {"65521: 65520 then 1", 65521, {65520, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is sized with the case, so 97 bytes of 'x' remain behind the zeros whatever the
    // count.
    ExpectZerosWritten(ZeroAt, c.count, c.chunks, c.count + 100);
  }
}

TEST_F(DosFileLayer, ZeroLengthWriteSetsTheFileLength) {
  // The 15 bytes are cut to 1 by an empty write at position 1, as a DOS write of no bytes does. An
  // empty buffer is therefore not a harmless call: the position passed with it becomes the length
  // of the file.
  OpenWith("ALLFILES.DIA", "journal records");
  ASSERT_TRUE(WriteAt(file_, 1, {}));
  EXPECT_EQ(SizeOf(folder_.At("ALLFILES.DIA")), 1);
  EXPECT_EQ(ReadBytes(folder_.At("ALLFILES.DIA")), "j");
  ASSERT_TRUE(WriteAt(file_, 4, {}));
  EXPECT_EQ(SizeOf(folder_.At("ALLFILES.DIA")), 4) << "a zero-length write also extends";
}

TEST_F(DosFileLayer, ShortTransfersAreEngineErrors) {
  OpenWith("SHORT.DAT", "0123456789");
  // The buffer asks for 20 bytes of a file that has 10. The host reports no error for this, so the
  // failure has to come from comparing the bytes moved with the bytes asked for.
  std::vector<uint8_t> buffer(20);
  EXPECT_FALSE(ReadAt(file_, 0, buffer));
  EXPECT_EQ(EngineError, kShortRead) << "reading past the end";
  ClearStatus();
  {
    ScopedFaultHook hook([](FileOp op, int, uint64_t, size_t& count) {
      // Halving the count makes the host write 4 of the 8 bytes and still succeed, much as a full
      // disk can.
      if (op == FileOp::kWrite) count = count / 2;
      return 0;
    });
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(WriteAt(file_, 0, data));
    EXPECT_EQ(EngineError, kShortWrite);
  }
  // The literal is split because \x04 followed directly by 456789 would be read as one long
  // hexadecimal escape. The four bytes that were written stay; nothing is put back after a short
  // write.
  EXPECT_EQ(ReadBytes(folder_.At("SHORT.DAT")), std::string("\x01\x02\x03\x04", 4) + "456789");
}

TEST_F(DosFileLayer, StopsAtTheFirstFailingChunk) {
  OpenWith("STOP.DAT", "");
  int writes = 0;
  ScopedFaultHook hook([&](FileOp op, int, uint64_t, size_t& count) {
    // The counter goes up for writes only, since the comparison of op comes first. The second
    // piece is cut to 10 bytes, so the file ends at 1024 + 10 = 1034, and a count of 2 afterwards
    // proves that the remaining pieces of the 5000 bytes were not tried.
    if (op == FileOp::kWrite && ++writes == 2) count = 10;
    return 0;
  });
  EXPECT_FALSE(FillAt(file_, 0, 5000));
  EXPECT_EQ(EngineError, kShortWrite);
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(SizeOf(folder_.At("STOP.DAT")), 1034) << "bytes moved before the failure stay";
}

TEST_F(DosFileLayer, PositionFollowsTransfersAndSeeks) {
  OpenWith("POS.DAT", "abcdef");
  ASSERT_TRUE(DosSeekEnd(file_));
  EXPECT_EQ(file_.Position, 6);
  const uint8_t more[2] = {'g', 'h'};
  ASSERT_TRUE(DosWrite(file_, more));
  EXPECT_EQ(file_.Position, 8);
  ASSERT_TRUE(DosSeek(file_, 2));
  uint8_t buffer[10] = {};
  uint16_t got = 0;
  // DosRead hands back how much it got and accepts less than the buffer holds: 6 of 10 bytes here.
  // ReadAt treats the same situation as kShortRead, so the two are not interchangeable near the
  // end of a file.
  ASSERT_TRUE(DosRead(file_, buffer, got));
  EXPECT_EQ(got, 6);
  EXPECT_EQ(std::string(buffer, buffer + got), "cdefgh");
  EXPECT_EQ(file_.Position, 8);
  ASSERT_TRUE(DosRead(file_, buffer, got));
  EXPECT_EQ(got, 0) << "at the end a read gives nothing and no error";
}

// Which engine code each operation reports for a host failure.
struct MappingCase {
  const char* name;
  FileOp op;     // the host call that fails
  int error;     // the errno it fails with
  int16_t code;  // the engine code
  int16_t dos;   // LastDosError for 10140
  // The DOS function number that goes with the error. Like dos it is 0 in rows whose code is not
  // kDosError, because a failure with an engine code of its own leaves both values untouched.
  uint8_t function;
};

// The same errno can be expected under several operations, and the function number tells them
// apart: EACCES gives 0x3C on create and 0x3F on read. EACCES, EPERM and EROFS all become DOS
// error 5, and a drive that is not ready has one engine code for all four operations.
const MappingCase kMappingCases[] = {
    {"create: too many open files", FileOp::kCreate, EMFILE, kTooManyOpenFiles, 0, 0},
    {"create: access denied is other", FileOp::kCreate, EACCES, kDosError, 5, 0x3C},
    {"create: general failure is other", FileOp::kCreate, ENOTSOCK, kDosError, 31, 0x3C},
    {"open: file not found", FileOp::kOpen, ENOENT, kFileNotFound, 0, 0},
    {"open: too many open files", FileOp::kOpen, ENFILE, kTooManyOpenFiles, 0, 0},
    {"open: invalid access code", FileOp::kOpen, EINVAL, kInvalidAccessCode, 0, 0},
    {"open: access denied is other", FileOp::kOpen, EPERM, kDosError, 5, 0x3D},
    {"read: invalid handle", FileOp::kRead, EBADF, kInvalidHandle, 0, 0},
    {"read: other", FileOp::kRead, EACCES, kDosError, 5, 0x3F},
    {"write: invalid handle", FileOp::kWrite, EBADF, kInvalidHandle, 0, 0},
    {"write: other", FileOp::kWrite, EROFS, kDosError, 5, 0x40},
    {"create: drive not ready", FileOp::kCreate, EIO, kDriveNotReady, 0, 0},
    {"open: drive not ready", FileOp::kOpen, ENXIO, kDriveNotReady, 0, 0},
    {"read: drive not ready", FileOp::kRead, EIO, kDriveNotReady, 0, 0},
    {"write: drive not ready", FileOp::kWrite, ENOMEDIUM, kDriveNotReady, 0, 0},
    {"read: stale network file", FileOp::kRead, ESTALE, kDriveNotReady, 0, 0},
};

// Makes the one call that leads to the host operation under test. The false for other operations
// looks like a failure, but a row that ended there would still be caught, because the caller also
// compares the engine code and no row expects 0.
bool RunFailing(DosFile& file, FileOp op) {
  uint8_t byte = 0;
  switch (op) {
    case FileOp::kCreate:
      return DosCreate(file);
    case FileOp::kOpen:
      return DosOpen(file, false);
    case FileOp::kRead:
      return ReadAt(file, 0, {&byte, 1});
    case FileOp::kWrite:
      return WriteAt(file, 0, {&byte, 1});
    default:
      return false;
  }
}

TEST_F(DosFileLayer, MapsHostFailuresToEngineCodes) {
  for (const MappingCase& c : kMappingCases) {
    SCOPED_TRACE(c.name);
    OpenWith("MAP.DAT", "x");
    ClearStatus();
    LastDosError = 0;
    LastDosFunction = 0;
    // The failing call works on a copy. A failed create or open leaves -1 in the copy, while file_
    // keeps the handle that the close at the end of the round needs.
    DosFile target = file_;
    if (c.op == FileOp::kCreate || c.op == FileOp::kOpen) AssignDosName(target, "MAP.DAT");
    {
      // Only the operation of the row fails; other host calls made on the way go through. The hook
      // ends before the checks and before the file is closed.
      ScopedFaultHook hook(
          [&c](FileOp op, int, uint64_t, size_t&) { return op == c.op ? c.error : 0; });
      EXPECT_FALSE(RunFailing(target, c.op));
    }
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, c.code);
    EXPECT_EQ(LastDosError, c.dos);
    EXPECT_EQ(LastDosFunction, c.function);
    EXPECT_FALSE(DriveNotReady) << "the flag is taken by the check";
    if (c.op == FileOp::kCreate || c.op == FileOp::kOpen) {
      EXPECT_EQ(target.Handle, -1);
    }
    DosClose(file_);
  }
}

TEST_F(DosFileLayer, MapsRealFailuresToEngineCodes) {
  // Here no hook interferes: the host itself produces the failures, and this folder stands where
  // the cases expect a file.
  test_support::MakeFolder(folder_.At("AREA"));
  struct Case {
    const char* name;
    std::function<bool(DosFile&)> run;
    const char* fileName;
    int16_t code, dos;
    uint8_t function;
  };
  // A missing folder is reported differently by operation: create gives kCreatePathNotFound, while
  // open and delete give kFileNotFound, the same as for a missing file. A drive without a mapping
  // follows the same split. The empty write shows that even a transfer of no bytes needs an open
  // handle.
  const Case cases[] = {
      {"create in a missing folder", DosCreate, "NODIR\\A.DAT", kCreatePathNotFound, 0, 0},
      {"create over a folder", DosCreate, "AREA", kDosError, 5, 0x3C},
      {"open a missing file", [](DosFile& f) { return DosOpen(f, true); }, "NONE.DAT",
       kFileNotFound, 0, 0},
      {"open in a missing folder", [](DosFile& f) { return DosOpen(f, false); }, "NODIR\\A.DAT",
       kFileNotFound, 0, 0},
      {"open a folder", [](DosFile& f) { return DosOpen(f, false); }, "AREA", kDosError, 5, 0x3D},
      {"delete a missing file", DosDelete, "NONE.DAT", kFileNotFound, 0, 0},
      {"delete in a missing folder", DosDelete, "NODIR\\NONE.DAT", kFileNotFound, 0, 0},
      {"delete a folder", DosDelete, "AREA", kDosError, 5, 0x41},
      {"close a file that is not open", DosClose, "A.DAT", kInvalidHandle, 0, 0},
      {"seek a file that is not open", [](DosFile& f) { return DosSeek(f, 5); }, "A.DAT",
       kInvalidHandle, 0, 0},
      {"seek to the end of a file that is not open", DosSeekEnd, "A.DAT", kInvalidHandle, 0, 0},
      {"write a file that is not open", [](DosFile& f) { return WriteAt(f, 0, {}); }, "A.DAT",
       kInvalidHandle, 0, 0},
      {"unmapped drive", [](DosFile& f) { return DosOpen(f, false); }, "Y:\\DB\\A.DAT",
       kFileNotFound, 0, 0},
      {"unmapped drive on create", DosCreate, "Y:\\DB\\A.DAT", kCreatePathNotFound, 0, 0},
  };
  // The variable is removed while the cases run, so a mapping for drive Y on the machine running
  // the tests cannot change the result.
  test_support::ScopedEnvironment unmapped("TRZINT_DRIVE_Y", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearStatus();
    LastDosError = 0;
    LastDosFunction = 0;
    // A fresh file for each case, so that no handle from an earlier one turns a call on a closed
    // file into one on an open file.
    DosFile file;
    AssignDosName(file, c.fileName);
    EXPECT_FALSE(c.run(file));
    EXPECT_EQ(EngineError, c.code);
    EXPECT_EQ(LastDosError, c.dos);
    EXPECT_EQ(LastDosFunction, c.function);
  }
}

TEST_F(DosFileLayer, ALockConflictOnASharedFileIsANetworkCriticalError) {
  OpenWith("ALLFILES.DIA", "x", /*shared=*/true);
  // EAGAIN is what a host returns when somebody else's lock is in the way, so the conflict needs
  // no second process.
  ScopedFaultHook hook(
      [](FileOp op, int, uint64_t, size_t&) { return op == FileOp::kRead ? EAGAIN : 0; });
  uint8_t byte = 0;
  EXPECT_FALSE(ReadAt(file_, 0, {&byte, 1}));
  EXPECT_EQ(EngineError, kDosError);
  EXPECT_FALSE(NetCriticalError);
}

// Share modes as DOS keeps them: the compatibility open is exclusive while it lasts, an open for
// sharing takes no share lock, and a station number has one holder. The lock lies far beyond the
// file and the protocol's regions: the file's bytes and length stay as they were.
TEST_F(DosFileLayer, ACompatibilityOpenOrAStationNumberHasOneHolderAtATime) {
  // This plain open takes the share lock that refuses the next plain open. The same process can
  // play both stations because the lock is refused between two opens, not only between two
  // processes.
  OpenWith("ALLFILES.DAT", "abc");
  DosFile second;
  AssignDosName(second, "ALLFILES.DAT");
  EXPECT_FALSE(DosOpen(second, false));
  EXPECT_TRUE(SharingRefused());
  EXPECT_EQ(LastDosError, kDosSharingViolation);
  EXPECT_EQ(LastDosFunction, 0x3D);
  EXPECT_EQ(second.Handle, -1);
  ClearStatus();
  ASSERT_TRUE(DosOpen(second, true)) << "an open for sharing takes no share lock";
  ASSERT_TRUE(DosClose(second));
  // The open for sharing is already closed here, so what the next open depends on is the share
  // lock of file_ alone.
  ASSERT_TRUE(DosClose(file_));
  ASSERT_TRUE(DosOpen(second, false)) << "the close let the share lock go";
  ASSERT_TRUE(DosClose(second));

  OpenWith("ALLFILES.DIA", "x", /*shared=*/true);
  ASSERT_TRUE(HoldStationShareLock(file_, 7));
  AssignDosName(second, "ALLFILES.DIA");
  ASSERT_TRUE(DosOpen(second, true));
  // Numbers 7 and 8 can be held side by side on one file: the conflict is about the number, not
  // the file. Asking for 7 through the second handle is refused because file_ still holds it.
  EXPECT_TRUE(HoldStationShareLock(second, 8));
  ClearStatus();
  EXPECT_FALSE(HoldStationShareLock(second, 7));
  EXPECT_TRUE(SharingRefused());
  ASSERT_TRUE(DosClose(second));
  EXPECT_EQ(SizeOf(folder_.At("ALLFILES.DAT")), 3);
  EXPECT_EQ(SizeOf(folder_.At("ALLFILES.DIA")), 1);
}

TEST_F(DosFileLayer, TheNextCallStartsClearAfterADriveNotReady) {
  OpenWith("A.DAT", "abc");
  uint8_t byte = 0;
  {
    // Every host call fails while this hook lives. The block ends before the second read, which
    // must then succeed on the same handle and find its byte from the position passed to it.
    ScopedFaultHook hook([](FileOp, int, uint64_t, size_t&) { return EIO; });
    EXPECT_FALSE(ReadAt(file_, 0, {&byte, 1}));
  }
  EXPECT_EQ(EngineError, kDriveNotReady);
  ClearStatus();
  EXPECT_TRUE(ReadAt(file_, 1, {&byte, 1}));
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(byte, 'b');
}

TEST_F(DosFileLayer, CreateTruncatesAndOpenKeepsTheContents) {
  WriteBytes(folder_.At("ALLFILES.DAT"), "old");
  // The name differs in letter case from the file on disk, and opening finds the existing file
  // instead of failing.
  AssignDosName(file_, "allfiles.dat");
  ASSERT_TRUE(DosOpen(file_, true));
  EXPECT_TRUE(file_.Shared);
  EXPECT_EQ(SizeOf(folder_.At("ALLFILES.DAT")), 3);
  ASSERT_TRUE(DosClose(file_));
  EXPECT_EQ(file_.Handle, -1);
  // The name survives the close, so the same object can be created and later deleted without
  // assigning it again. Creating also resets Shared, which the earlier open had set.
  ASSERT_TRUE(DosCreate(file_));
  EXPECT_FALSE(file_.Shared);
  EXPECT_EQ(SizeOf(folder_.At("ALLFILES.DAT")), 0);
  ASSERT_TRUE(DosClose(file_));
  ASSERT_TRUE(DosDelete(file_));
  EXPECT_FALSE(test_support::PathExists(folder_.At("ALLFILES.DAT")));
}

TEST_F(DosFileLayer, CreateNewNeverTouchesAFileThatIsThere) {
  struct Case {
    const char* name;
    const char* existing;  // a file already in the folder, or none
    const char* dosName;
    int16_t error;  // 0 = created
    int16_t dosError;
  };
  // Only the first case leaves file_ open, and it is closed within its round. In the case with
  // other letters the refusal matters most on a host that tells cases apart, where a plain
  // exclusive create would make a second file.
  const Case cases[] = {
      {"a new name is created", nullptr, "NEW.DAT", 0, 0},
      {"a name that is there", "ALLFILES.DAT", "ALLFILES.DAT", kDosError, kDosFileExistsError},
      {"the same name in another letter case", "ALLFILES.DAT", "allfiles.dat", kDosError,
       kDosFileExistsError},
      {"a folder that is missing", nullptr, "NOWHERE\\NEW.DAT", kCreatePathNotFound, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearStatus();
    LastDosError = 0;
    if (c.existing != nullptr) WriteBytes(folder_.At(c.existing), "another station's");
    AssignDosName(file_, c.dosName);
    const bool created = DosCreateNew(file_);
    EXPECT_EQ(created, c.error == 0);
    EXPECT_EQ(EngineError, c.error);
    EXPECT_EQ(LastDosError, c.dosError);
    if (c.existing != nullptr) {
      // The old bytes are compared as well as the error, since a create that truncated first and
      // failed afterwards would report the same code.
      EXPECT_EQ(ReadBytes(folder_.At(c.existing)), "another station's");
      EXPECT_EQ(LastDosFunction, 0x5B);
    }
    if (created) {
      EXPECT_EQ(SizeOf(folder_.At(c.dosName)), 0);
      ASSERT_TRUE(DosClose(file_));
    }
  }
}

// A name is kept whole, however long: a cut name would open another file.
TEST_F(DosFileLayer, KeepsLongNamesWhole) {
  // 70 letters, a separator and 12 characters give a name of 83. Its first 64 characters are all
  // D, so a cut name would leave a file in the outer folder, which the last check looks for.
  const std::string folderName(70, 'D');
  test_support::MakeFolder(folder_.At(folderName));
  const std::string name = folderName + "\\ALLFILES.DAT";
  ASSERT_GT(name.size(), 64u);
  AssignDosName(file_, name);
  EXPECT_EQ(file_.Name, name);
  EXPECT_EQ(file_.Handle, -1);
  ASSERT_TRUE(DosCreate(file_));
  EXPECT_TRUE(test_support::PathExists(folder_.At(folderName + "/ALLFILES.DAT")));
  EXPECT_FALSE(test_support::PathExists(folder_.At(name.substr(0, 64))));
}

// A missing file is an answer here, not a failure: the status stays clear, whereas opening the
// same name would set kFileNotFound. Callers can ask without having to clear anything afterwards.
TEST_F(DosFileLayer, FileExistsSetsNoErrorForAMissingFile) {
  WriteBytes(folder_.At("FILEAREA.DAT"), "x");
  test_support::MakeFolder(folder_.At("AREA"));
  EXPECT_TRUE(FileExists("filearea.dat"));
  EXPECT_TRUE(FileExists("AREA")) << "a folder has attributes too";
  EXPECT_FALSE(FileExists("NONE.DAT"));
  EXPECT_FALSE(FileExists("NODIR\\NONE.DAT"));
  EXPECT_FALSE(FileExists(""));
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(EngineError, 0);
}

TEST_F(DosFileLayer, CommitsThroughADuplicateHandle) {
  OpenWith("ALLFILES.DAT", "abc", /*shared=*/true);
  // The counter runs on from earlier calls, so only the difference counts. The flag starts with
  // the opposite of the expected value, which proves that CommitFile sets it.
  const uint64_t syncs = platform::CallCounts().Syncs;
  bool viaDuplicate = false;
  ASSERT_TRUE(CommitFile(file_, viaDuplicate, true));
  EXPECT_TRUE(viaDuplicate);
  EXPECT_EQ(platform::CallCounts().Syncs - syncs, 1u);
  EXPECT_GE(file_.Handle, 0);
}

// When the duplicate cannot be made, the commit of a shared file gives up with its own error code
// and leaves handle and position alone. Closing and reopening, as for a plain file, is not tried.
TEST_F(DosFileLayer, SharedCommitWithoutADuplicateFailsAndKeepsTheFileOpen) {
  OpenWith("ALLFILES.DAT", "abc", /*shared=*/true);
  const int handle = file_.Handle;
  ASSERT_TRUE(DosSeek(file_, 2));
  bool viaDuplicate = true;
  {
    ScopedFaultHook hook(
        [](FileOp op, int, uint64_t, size_t&) { return op == FileOp::kDuplicate ? EMFILE : 0; });
    EXPECT_FALSE(CommitFile(file_, viaDuplicate, true));
  }
  EXPECT_FALSE(viaDuplicate);
  EXPECT_EQ(EngineError, kCommitDuplicateFailed);
  EXPECT_EQ(file_.Handle, handle);
  EXPECT_EQ(file_.Position, 2);
  ClearStatus();
  uint8_t byte = 0;
  ASSERT_TRUE(ReadAt(file_, 1, {&byte, 1})) << "the file is still open";
  EXPECT_EQ(byte, 'b');
}

TEST_F(DosFileLayer, PlainCommitWithoutADuplicateClosesAndReopens) {
  OpenWith("ALLFILES.DAT", "abc");
  ASSERT_TRUE(DosSeek(file_, 3));
  bool viaDuplicate = true;
  {
    ScopedFaultHook hook(
        [](FileOp op, int, uint64_t, size_t&) { return op == FileOp::kDuplicate ? EMFILE : 0; });
    ASSERT_TRUE(CommitFile(file_, viaDuplicate, false));
  }
  EXPECT_FALSE(viaDuplicate);
  EXPECT_GE(file_.Handle, 0);
  // The reopened file starts at 0, although the position was 3 before the commit. Code that goes
  // on with DosRead or DosWrite must seek first, while ReadAt and WriteAt bring their own
  // position.
  EXPECT_EQ(file_.Position, 0) << "after a reopen the position is 0";
  EXPECT_FALSE(file_.Shared);
  uint8_t byte = 0;
  ASSERT_TRUE(ReadAt(file_, 2, {&byte, 1}));
  EXPECT_EQ(byte, 'c');
}

struct NameCase {
  const char* name;
  const char* spec;
  const char* first;
  const char* rest;
};

// Without a semicolon both parts are equal, which lets one name serve for data and index. With a
// semicolon and nothing behind it, the second part is empty instead.
const NameCase kSplitCases[] = {
    {"spaces removed around the semicolon", "A ; B", "A", "B"},
    {"nothing after the semicolon", "A;", "A", ""},
    {"no semicolon: both parts are the whole", "C:\\DB\\FILES", "C:\\DB\\FILES", "C:\\DB\\FILES"},
    {"only the first semicolon splits", "A;B;C", "A", "B;C"},
    {"spaces inside a name go too", " MY FILE ", "MYFILE", "MYFILE"},
    {"empty", "", "", ""},
};

TEST(NameUtilities, SplitFileSpec) {
  for (const NameCase& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    // The old contents must be replaced even when the result is empty, as in the last case.
    std::string first = "junk", rest = "junk";
    SplitFileSpec(c.spec, first, rest);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(rest, c.rest);
  }
}

TEST(NameUtilities, ForceExtension) {
  struct Case {
    const char* name;
    const char* input;
    const char* output;
  };
  const Case cases[] = {
      {"replaces an extension", "NAME.OLD", "NAME.DAT"},
      {"completes a trailing dot", "NAME.", "NAME.DAT"},
      {"adds one", "NAME", "NAME.DAT"},
      {"only the last dot counts", "A.B.C", "A.B.DAT"},
      {"a dot in a folder is not an extension", "C:\\DB.V3\\FILES", "C:\\DB.V3\\FILES.DAT"},
      {"a dot in a folder and one in the name", "C:\\DB.V3\\FILES.X", "C:\\DB.V3\\FILES.DAT"},
      {"slash separates folders too", "DB.V3/FILES", "DB.V3/FILES.DAT"},
      {"relative parent folder", "..\\DB\\ALLFILES", "..\\DB\\ALLFILES.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ForceExtension(c.input, kDataExtension), c.output);
  }
  // The position counts from 1, so 0 is free to mean that there is no dot: in NAME.OLD the dot is
  // character 5. It can be set although the result is false, so the return value decides whether
  // there is an extension. The 99 shows that 0 is really written.
  uint16_t dot = 99;
  EXPECT_TRUE(HasExtension("NAME.OLD", dot));
  EXPECT_EQ(dot, 5);
  EXPECT_FALSE(HasExtension("C:\\DB.V3\\FILES", dot));
  EXPECT_EQ(dot, 6) << "the last dot is still found";
  EXPECT_FALSE(HasExtension("FILES", dot));
  EXPECT_EQ(dot, 0);
  EXPECT_EQ(StripSpaces(" A B  C "), "ABC");
}

TEST(NameUtilities, NameKeyedFile) {
  struct Case {
    const char* spec;
    const char* data;
    const char* index;
    const char* dialog;
  };
  // The dialog file takes its base from the data part, not from the index part. Of a third part
  // nothing remains: A ; B ; C splits into A and B;C, and the index name is made from B alone.
  const Case cases[] = {
      {"C:\\DB\\FILES", "C:\\DB\\FILES.DAT", "C:\\DB\\FILES.IX", "C:\\DB\\FILES.DIA"},
      {"DATA.X;IDX", "DATA.DAT", "IDX.IX", "DATA.DIA"},
      {"C:\\DB.V3\\FILES", "C:\\DB.V3\\FILES.DAT", "C:\\DB.V3\\FILES.IX", "C:\\DB.V3\\FILES.DIA"},
      {"A ; B ; C", "A.DAT", "B.IX", "A.DIA"},
      {"DB\\ALLFILES", "DB\\ALLFILES.DAT", "DB\\ALLFILES.IX", "DB\\ALLFILES.DIA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    const KeyedFileNames names = NameKeyedFile(c.spec);
    EXPECT_EQ(names.Data, c.data);
    EXPECT_EQ(names.Index, c.index);
    EXPECT_EQ(names.Dialog, c.dialog);
  }
}

}  // namespace
}  // namespace engine
