// The host file services behind the DOS file layer. Every call returns an errno-style int (0 =
// success) and never touches the engine's status; the engine's file layer maps the result.
//
// Contracts kept from DOS:
//   - create truncates; CreateNewFile never truncates an existing file and never follows a link;
//   - open is read-only or read/write (DOS share modes have no Linux counterpart);
//   - a zero-byte write at a position sets the file's length there (ftruncate);
//   - sync is fdatasync: data and length reach stable storage without closing the file.
// Reads and writes are one pread/pwrite each at an explicit position: the caller keeps the file
// position, so no seek is ever made before a transfer.
// Byte-range locks are open-file-description locks (F_OFD_SETLK, write locks, never waiting):
// they belong to the open file, so two opens in one process conflict like two stations, they may
// lie beyond the end of the file, and they go away when the holder ends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// kAppend opens for writing at the end: every WriteAt then appends, whatever its position (Linux
// pwrite on an O_APPEND file), so lines of two writers never overwrite each other.
enum class OpenMode { kReadOnly, kReadWrite, kAppend };

// Which file a name or an open file is: two are the same file when device and inode agree.
struct FileIdentity {
  uint64_t Device = 0, Inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What an open found: the absolute host path the name led to, and the file's identity. While a
// file is open its inode cannot be given to another file, so a later stat of that path that shows
// the same identity proves that the name still leads to the open file.
struct OpenedFile {
  std::string HostPath;
  FileIdentity Identity;
};

// Name-based services. `folderMissing` (where given) tells "path not found" from "file not found".
int CreateFile(std::string_view dosName, int& fd, bool& folderMissing);
// O_EXCL | O_NOFOLLOW, read/write; with kAppend the new file's writes append, as OpenFile's do.
int CreateNewFile(std::string_view dosName, int& fd, bool& folderMissing);
int CreateNewFile(std::string_view dosName, OpenMode mode, int& fd, bool& folderMissing);
// As CreateNewFile (read/write), with `hold` called on the new descriptor before the file appears
// at its name: a lock that `hold` takes is there from the first moment another program can open
// the file. When `hold` returns false, nothing is left at the name and EAGAIN is returned. The
// file is made beside its name (the name and ".<pid>~") and then moved to it.
int CreateNewFileHeld(std::string_view dosName, const std::function<bool(int fd)>& hold, int& fd,
                      bool& folderMissing);
int OpenFile(std::string_view dosName, OpenMode mode, int& fd, bool& folderMissing,
             OpenedFile* opened = nullptr);
// The identity of the file at the host path `hostPath` (one stat, no name resolution, links
// followed as the open followed them); ENOENT when the name leads to nothing.
int IdentifyPath(const std::string& hostPath, FileIdentity& identity);
int DeleteFile(std::string_view dosName, bool& folderMissing);
// Gives the file at one name another (a hard link at the new name, then the old name removed): a
// file at the new name, in any letter case, is never replaced (EEXIST), and a link at the old
// name is moved as the link it is. Both names on one file system (EXDEV otherwise).
int MoveFileNoReplace(std::string_view fromDosName, std::string_view toDosName,
                      bool& folderMissing);
// DOS attribute bits of an existing name: 10h for a folder, 0 for a plain file.
int GetAttributes(std::string_view dosName, uint8_t& attributes, bool& folderMissing);
// True when `dosName` has a directory entry that is not a folder; an empty name does not exist.
bool PlainFileExists(std::string_view dosName);
// The length in bytes of the file at an existing name (one stat, no open).
int GetFileLength(std::string_view dosName, uint64_t& length, bool& folderMissing);

// Handle-based services.
int CloseFile(int fd);
int ReadAt(int fd, uint64_t position, std::span<uint8_t> buffer, size_t& got);
int WriteAt(int fd, uint64_t position, std::span<const uint8_t> buffer, size_t& written);
int FileSize(int fd, uint64_t& size);
int SyncFile(int fd);
int DuplicateHandle(int fd, int& duplicate);

// Exclusive byte-range locks; EAGAIN when any byte of the range is held by another open file. On a
// handle opened for reading only the lock is a shared one (a read lock): it is refused by, and
// refuses, every exclusive lock on its bytes, and lets other shared ones in.
int LockRange(int fd, int64_t offset, int64_t length);
int UnlockRange(int fd, int64_t offset, int64_t length);
// A shared (read) byte-range lock: EAGAIN when another open file holds an exclusive lock on any
// byte of the range; any number of shared locks may lie on the same bytes.
int LockRangeShared(int fd, int64_t offset, int64_t length);
// Whether another open file holds a lock on any byte of the range (one that an exclusive lock
// through `fd` would meet), asked without taking one.
int RangeHeldByOthers(int fd, int64_t offset, int64_t length, bool& held);

// A byte range of a file that another open file holds locked, as the kernel reports it.
struct HeldRange {
  int64_t Offset = 0;
  int64_t Length = 0;  // 0: from Offset to the end of every file
  bool Write = true;   // an exclusive lock; else a shared (read) lock
  int Pid = 0;         // the holder of a classic record lock; 0 for an open-file-description lock
};
inline constexpr int kMostHeldRanges = 4096;

// The ranges within [offset, offset + length) (length 0: to the end) that open files other than
// `fd` hold locked, in order of their offsets, at most kMostHeldRanges of them. Asked with
// F_OFD_GETLK, which takes no lock: nobody is ever kept out by the look.
int FindHeldRanges(int fd, int64_t offset, int64_t length, std::vector<HeldRange>& held);
// The first byte of the range that another open file holds a lock on, or -1 when none does (or
// the file system keeps no byte-range locks). Takes no lock and is not counted among the locks.
int64_t FirstLockedByte(int fd, int64_t offset, int64_t length);

// Fault injection for tests: when set, the hook is asked before every read, write and sync. It may
// return an errno to make the call fail, or shrink `count` to make a read or write short.
enum class FileOp { kRead, kWrite, kSync, kOpen, kCreate, kDuplicate };
using FaultHook = std::function<int(FileOp op, int fd, uint64_t position, size_t& count)>;
void SetFaultHook(FaultHook hook);

// Counters of host calls, for tests and benchmarks that check the cost of an operation.
struct FileCallCounts {
  uint64_t Reads = 0, Writes = 0, Syncs = 0, Locks = 0, Opens = 0, Stats = 0;
};
FileCallCounts& CallCounts();

}  // namespace platform
