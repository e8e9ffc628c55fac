#include "platform/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/dos_names.h"

namespace platform {
namespace {

FaultHook faultHook;
FileCallCounts counts;

int AskHook(FileOp op, int fd, uint64_t position, size_t& count) {
  if (!faultHook) return 0;
  return faultHook(op, fd, position, count);
}

// Sets fd to -1 before anything can fail, so the caller never sees a stale descriptor. hostPath
// and folderMissing are filled even when the open then fails.
int OpenResolved(std::string_view dosName, int flags, int& fd, bool& folderMissing, FileOp op,
                 std::string* hostPath = nullptr) {
  fd = -1;
  const ResolvedName resolved = ResolveName(dosName);
  if (hostPath != nullptr) *hostPath = resolved.HostPath;
  folderMissing = resolved.FolderMissing;
  if (resolved.Error != 0) return resolved.Error;
  size_t unused = 0;
  if (int injected = AskHook(op, -1, 0, unused); injected != 0) return injected;
  ++counts.Opens;
  // O_CLOEXEC keeps the descriptor from leaking into programs this process starts; the process's
  // umask reduces mode 0666 for new files.
  const int opened = ::open(resolved.HostPath.c_str(), flags | O_CLOEXEC, 0666);
  if (opened < 0) return errno;
  fd = opened;
  return 0;
}

struct flock LockOf(short type, int64_t offset, int64_t length) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  lock.l_pid = 0;
  return lock;
}

// Asks the kernel which lock of another open file is in the way of an exclusive lock on the
// range (length 0: to the end of every file), taking none: `lock` holds it afterwards, or has
// l_type F_UNLCK when nothing is in the way. Not counted: the callers that count a call do.
int AskLockInTheWay(int fd, int64_t offset, int64_t length, struct flock& lock) {
  lock = LockOf(F_WRLCK, offset, length);
  return ::fcntl(fd, F_OFD_GETLK, &lock) != 0 ? errno : 0;
}

int SetLock(int fd, short type, int64_t offset, int64_t length) {
  ++counts.Locks;
  struct flock lock = LockOf(type, offset, length);
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    return (errno == EACCES) ? EAGAIN : errno;
  }
  return 0;
}

}  // namespace

int CreateFile(std::string_view dosName, int& fd, bool& folderMissing) {
  return OpenResolved(dosName, O_RDWR | O_CREAT | O_TRUNC, fd, folderMissing, FileOp::kCreate);
}

int CreateNewFile(std::string_view dosName, int& fd, bool& folderMissing) {
  return CreateNewFile(dosName, OpenMode::kReadWrite, fd, folderMissing);
}

int CreateNewFile(std::string_view dosName, OpenMode mode, int& fd, bool& folderMissing) {
  const int access = mode == OpenMode::kAppend ? O_WRONLY | O_APPEND : O_RDWR;
  // O_EXCL makes the existence check and the creation one step, so of two stations creating the
  // same name only one succeeds.
  return OpenResolved(dosName, access | O_CREAT | O_EXCL | O_NOFOLLOW, fd, folderMissing,
                      FileOp::kCreate);
}

int CreateNewFileHeld(std::string_view dosName, const std::function<bool(int fd)>& hold, int& fd,
                      bool& folderMissing) {
  fd = -1;
  const ResolvedName resolved = ResolveName(dosName);
  folderMissing = resolved.FolderMissing;
  if (resolved.Error != 0) return resolved.Error;
  size_t unused = 0;
  if (int injected = AskHook(FileOp::kCreate, -1, 0, unused); injected != 0) return injected;
  const std::string& path = resolved.HostPath;
  // A name that is there already is refused before anything is made.
  struct stat existing;
  if (::lstat(path.c_str(), &existing) == 0) return EEXIST;
  const std::string made = path + "." + std::to_string(::getpid()) + "~";
  ++counts.Opens;
  const int opened = ::open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (opened < 0) return errno;
  const auto discard = [&](int error) {
    ::close(opened);
    ::unlink(made.c_str());
    return error;
  };
  if (!hold(opened)) return discard(EAGAIN);
  // Moved to its name, never over a file there; where the file system cannot refuse that in the
  // move, a link at the name does (and the name the file was made under goes).
  if (::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return discard(errno);
    if (::link(made.c_str(), path.c_str()) != 0) return discard(errno);
    ::unlink(made.c_str());
  }
  fd = opened;
  return 0;
}

int OpenFile(std::string_view dosName, OpenMode mode, int& fd, bool& folderMissing,
             OpenedFile* opened) {
  const int flags = mode == OpenMode::kReadOnly ? O_RDONLY
                    : mode == OpenMode::kAppend ? O_WRONLY | O_APPEND
                                                : O_RDWR;
  std::string hostPath;
  const int result = OpenResolved(dosName, flags, fd, folderMissing, FileOp::kOpen, &hostPath);
  if (result == 0) {
    struct stat info;
    // fstat asks the open descriptor rather than the path, so the identity belongs to the file
    // really opened even if the name is replaced meanwhile.
    const bool known = ::fstat(fd, &info) == 0;
    // Linux lets a folder be opened read-only, so it is turned away here; EACCES becomes DOS
    // access denied, the same code EISDIR gives for a writing open.
    if (known && S_ISDIR(info.st_mode)) {
      ::close(fd);
      fd = -1;
      return EACCES;
    }
    if (opened != nullptr) {
      // Made absolute, so that a later change of the current folder does not change the file.
      if (!hostPath.empty() && hostPath.front() != '/') {
        // With a null buffer getcwd allocates the result itself, hence the free below. If it
        // fails, the path stays relative.
        char* current = ::getcwd(nullptr, 0);
        if (current != nullptr) {
          hostPath = std::string(current) + "/" + hostPath;
          ::free(current);
        }
      }
      opened->HostPath = std::move(hostPath);
      opened->Identity = known ? FileIdentity{static_cast<uint64_t>(info.st_dev),
                                              static_cast<uint64_t>(info.st_ino)}
                               : FileIdentity{};
    }
  }
  return result;
}

int IdentifyPath(const std::string& hostPath, FileIdentity& identity) {
  ++counts.Stats;
  // Only the identity is asked for. A stat that asks for the file's times marks them as seen,
  // and the next write of the file must then stamp a new fine-grained time and write its inode,
  // on every lock of a writer (the check runs before each change) for each of the three files.
  struct statx found;
  const int result = ::statx(AT_FDCWD, hostPath.c_str(), 0, STATX_INO, &found);
  if (result == 0 && (found.stx_mask & STATX_INO) != 0) {
    identity = {static_cast<uint64_t>(makedev(found.stx_dev_major, found.stx_dev_minor)),
                static_cast<uint64_t>(found.stx_ino)};
    return 0;
  }
  if (result != 0 && errno != ENOSYS && errno != EPERM) return errno;
  // A host without statx (a filter may refuse it as not permitted), or one that gave no inode
  // number: the full stat.
  struct stat info;
  if (::stat(hostPath.c_str(), &info) != 0) return errno;
  identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return 0;
}

int DeleteFile(std::string_view dosName, bool& folderMissing) {
  const ResolvedName resolved = ResolveName(dosName);
  folderMissing = resolved.FolderMissing;
  if (resolved.Error != 0) return resolved.Error;
  if (::unlink(resolved.HostPath.c_str()) != 0) return errno;
  return 0;
}

int MoveFileNoReplace(std::string_view fromDosName, std::string_view toDosName,
                      bool& folderMissing) {
  const ResolvedName from = ResolveName(fromDosName);
  folderMissing = from.FolderMissing;
  if (from.Error != 0) return from.Error;
  // The new name resolves case-insensitively too: a file there in any letter case is found, and
  // the link refuses it.
  const ResolvedName to = ResolveName(toDosName);
  if (to.Error != 0) {
    folderMissing = to.FolderMissing;
    return to.Error;
  }
  if (::link(from.HostPath.c_str(), to.HostPath.c_str()) != 0) {
    folderMissing = errno == ENOENT && to.FolderMissing;
    return errno;
  }
  if (::unlink(from.HostPath.c_str()) != 0) return errno;
  return 0;
}

namespace {

// One stat of the file a DOS name leads to.
int StatName(std::string_view dosName, struct stat& info, bool& folderMissing) {
  const ResolvedName resolved = ResolveName(dosName);
  folderMissing = resolved.FolderMissing;
  if (resolved.Error != 0) return resolved.Error;
  if (::stat(resolved.HostPath.c_str(), &info) != 0) return errno;
  return 0;
}

}  // namespace

int GetAttributes(std::string_view dosName, uint8_t& attributes, bool& folderMissing) {
  attributes = 0;
  struct stat info;
  if (const int error = StatName(dosName, info, folderMissing); error != 0) return error;
  if (S_ISDIR(info.st_mode)) attributes = 0x10;
  return 0;
}

bool PlainFileExists(std::string_view dosName) {
  if (dosName.empty()) return false;
  uint8_t attributes = 0;
  bool folderMissing = false;
  if (GetAttributes(dosName, attributes, folderMissing) != 0) return false;
  constexpr uint8_t kFolderAttribute = 0x10;
  constexpr uint8_t kVolumeAttribute = 0x08;
  return (attributes & (kFolderAttribute | kVolumeAttribute)) == 0;
}

int GetFileLength(std::string_view dosName, uint64_t& length, bool& folderMissing) {
  length = 0;
  struct stat info;
  if (const int error = StatName(dosName, info, folderMissing); error != 0) return error;
  length = static_cast<uint64_t>(info.st_size);
  return 0;
}

int CloseFile(int fd) {
  if (fd < 0) return EBADF;
  if (::close(fd) != 0) return errno;
  return 0;
}

int ReadAt(int fd, uint64_t position, std::span<uint8_t> buffer, size_t& got) {
  got = 0;
  size_t count = buffer.size();
  // The hook may lower count, which makes the read short without an error. A caller must always
  // use `got`, and 0 for a non-empty buffer means the end of the file.
  if (int injected = AskHook(FileOp::kRead, fd, position, count); injected != 0) return injected;
  ++counts.Reads;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer.data(), count, static_cast<off_t>(position));
    if (n >= 0) {
      got = static_cast<size_t>(n);
      return 0;
    }
    // A signal before any byte was transferred only repeats the same read, and the repeat is not
    // counted again.
    if (errno != EINTR) return errno;
  }
}

int WriteAt(int fd, uint64_t position, std::span<const uint8_t> buffer, size_t& written) {
  written = 0;
  size_t count = buffer.size();
  if (int injected = AskHook(FileOp::kWrite, fd, position, count); injected != 0) return injected;
  ++counts.Writes;
  // Tests the buffer, not count: a hook that shrinks count to 0 produces a short write and must
  // not cut the file to `position`.
  if (buffer.empty()) {
    if (::ftruncate(fd, static_cast<off_t>(position)) != 0) return errno;
    return 0;
  }
  for (;;) {
    const ssize_t n = ::pwrite(fd, buffer.data(), count, static_cast<off_t>(position));
    if (n >= 0) {
      written = static_cast<size_t>(n);
      return 0;
    }
    if (errno == EINTR) continue;
    // A full disk or a file size limit is a short write, as DOS reports it.
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return 0;
    return errno;
  }
}

int FileSize(int fd, uint64_t& size) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return errno;
  size = static_cast<uint64_t>(info.st_size);
  return 0;
}

int SyncFile(int fd) {
  size_t unused = 0;
  if (int injected = AskHook(FileOp::kSync, fd, 0, unused); injected != 0) return injected;
  ++counts.Syncs;
  // The engine's commits need the file's data and its length on disk, not its times:
  // fdatasync forces both of those and spares the flush of the times' own change.
  if (::fdatasync(fd) != 0) return errno;
  return 0;
}

int DuplicateHandle(int fd, int& duplicate) {
  size_t unused = 0;
  duplicate = -1;
  if (int injected = AskHook(FileOp::kDuplicate, fd, 0, unused); injected != 0) return injected;
  // The duplicate shares the open file description, and so its range locks: the two descriptors
  // never conflict with each other, and the locks last until both are closed or the range is
  // unlocked.
  duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return duplicate < 0 ? errno : 0;
}

int LockRange(int fd, int64_t offset, int64_t length) {
  const int error = SetLock(fd, F_WRLCK, offset, length);
  // A handle opened for reading only cannot hold a write lock: it holds a read lock, which keeps
  // every writer's lock out all the same and lets other readers in.
  if (error == EBADF) return SetLock(fd, F_RDLCK, offset, length);
  return error;
}

int LockRangeShared(int fd, int64_t offset, int64_t length) {
  return SetLock(fd, F_RDLCK, offset, length);
}

int RangeHeldByOthers(int fd, int64_t offset, int64_t length, bool& held) {
  ++counts.Locks;
  struct flock lock;
  if (const int error = AskLockInTheWay(fd, offset, length, lock); error != 0) return error;
  held = lock.l_type != F_UNLCK;
  return 0;
}

int UnlockRange(int fd, int64_t offset, int64_t length) {
  return SetLock(fd, F_UNLCK, offset, length);
}

namespace {

constexpr int64_t kEndOfEveryFile = std::numeric_limits<int64_t>::max();

// Finds the held ranges within [from, to): the kernel names one lock in the way, and the parts of
// the range before and after it are asked again.
int FindHeldBetween(int fd, int64_t from, int64_t to, std::vector<HeldRange>& held) {
  if (from >= to || held.size() >= static_cast<size_t>(kMostHeldRanges)) return 0;
  ++counts.Locks;
  struct flock lock;
  if (const int error = AskLockInTheWay(fd, from, to == kEndOfEveryFile ? 0 : to - from, lock);
      error != 0) {
    return error;
  }
  if (lock.l_type == F_UNLCK) return 0;
  const int64_t start = std::max<int64_t>(lock.l_start, from);
  const int64_t end = lock.l_len == 0 ? to : std::min<int64_t>(lock.l_start + lock.l_len, to);
  if (const int error = FindHeldBetween(fd, from, start, held); error != 0) return error;
  if (held.size() >= static_cast<size_t>(kMostHeldRanges)) return 0;
  held.push_back({start, end == kEndOfEveryFile ? 0 : end - start, lock.l_type == F_WRLCK,
                  lock.l_pid > 0 ? lock.l_pid : 0});
  return FindHeldBetween(fd, end, to, held);
}

}  // namespace

int FindHeldRanges(int fd, int64_t offset, int64_t length, std::vector<HeldRange>& held) {
  held.clear();
  return FindHeldBetween(fd, offset, length == 0 ? kEndOfEveryFile : offset + length, held);
}

int64_t FirstLockedByte(int fd, int64_t offset, int64_t length) {
  struct flock lock;
  if (AskLockInTheWay(fd, offset, length, lock) != 0 || lock.l_type == F_UNLCK) return -1;
  return std::max<int64_t>(lock.l_start, offset);
}

// An empty hook switches fault injection off again.
void SetFaultHook(FaultHook hook) { faultHook = std::move(hook); }

// Returns the live counters by reference, so a test can reset them by assignment.
FileCallCounts& CallCounts() { return counts; }

}  // namespace platform
