#include "engine/dos_file.h"

#include <array>
#include <cassert>
#include <cerrno>
#include <functional>

#include "engine/state.h"
#include "engine/status.h"
#include "platform/dos_error.h"
#include "platform/host_file.h"

namespace engine {
namespace {

// DOS function numbers, kept for LastDosFunction.
constexpr uint8_t kFnCreate = 0x3C, kFnCreateNew = 0x5B, kFnOpen = 0x3D, kFnClose = 0x3E,
                  kFnRead = 0x3F, kFnWrite = 0x40, kFnDelete = 0x41, kFnSeek = 0x42,
                  kFnAttributes = 0x43, kFnDuplicate = 0x45;

struct CodeMap {
  int Dos;
  int16_t Engine;
};

// Reports a host failure: a drive that is not ready or a lock conflict on a shared file goes
// through the critical-error check; everything else maps by the operation's table.
bool Report(int hostError, bool folderMissing, uint8_t function, std::span<const CodeMap> table,
            bool shared = false) {
  if (platform::IsDriveNotReady(hostError)) DriveNotReady = true;
  if (shared && hostError == EAGAIN) NetCriticalError = true;
  if (CheckCriticalError()) return false;
  const int dos = platform::DosErrorFromErrno(hostError, folderMissing);
  for (const CodeMap& entry : table) {
    if (entry.Dos == dos) return Fail(entry.Engine);
  }
  LastDosError = static_cast<int16_t>(dos);
  LastDosFunction = function;
  return Fail(kDosError);
}

constexpr CodeMap kCreateCodes[] = {{3, kCreatePathNotFound}, {4, kTooManyOpenFiles}};
constexpr CodeMap kOpenCodes[] = {
    {2, kFileNotFound}, {3, kFileNotFound}, {4, kTooManyOpenFiles}, {12, kInvalidAccessCode}};
constexpr CodeMap kDeleteCodes[] = {{2, kFileNotFound}, {3, kFileNotFound}};
constexpr CodeMap kHandleCodes[] = {{6, kInvalidHandle}};

// An open that met another holder's share lock.
bool RefuseSharing(ShareHolder holder) {
  RefusingShareHolder = holder;
  LastDosError = kDosSharingViolation;
  LastDosFunction = kFnOpen;
  return Fail(kDosError);
}

// Takes a share lock on one byte of the open file. Only a conflict refuses: a file system
// without byte-range locks has no share modes.
bool HoldShareByte(int handle, int64_t offset) {
  return platform::LockRange(handle, offset, 1) != EAGAIN;
}

// The share mode of an open file on its compatibility byte: the exclusive form holds it alone,
// a network station's shared open holds it beside the other network stations. Refused: false
// with the holder in the way (a shared lock taken where the exclusive one was refused means that
// only network stations hold the file; the handle is closed by the caller, which drops it).
bool HoldOpenShareLock(int handle, bool shared, ShareHolder& holder) {
  if (!shared) {
    if (HoldShareByte(handle, kCompatibilityShareByte)) return true;
    const bool onlyShared = platform::LockRangeShared(handle, kCompatibilityShareByte, 1) != EAGAIN;
    holder = onlyShared ? ShareHolder::kNetwork : ShareHolder::kSingleUser;
    return false;
  }
  if (NetworkActive() == 0) return true;
  holder = ShareHolder::kSingleUser;
  return platform::LockRangeShared(handle, kCompatibilityShareByte, 1) != EAGAIN;
}

RefusedOpen lastRefusedOpen;
bool opensReadingOnly = false;

void RememberRefusal(const DosFile& file, int hostError, bool folderMissing, bool create) {
  lastRefusedOpen = {file.Name,
                     static_cast<int16_t>(platform::DosErrorFromErrno(hostError, folderMissing)),
                     platform::HostErrorText(hostError), create};
}

// The creates differ only in the host service (truncating, or refusing a name that is there) and
// the DOS function number. A file being made is held as an open of this station holds it, from
// its first byte on: `create` makes it and calls the hold it is given on the new descriptor.
template <typename HostCreate>
bool CreateThrough(DosFile& file, HostCreate create, uint8_t function) {
  bool folderMissing = false;
  int fd = -1;
  ShareHolder holder = ShareHolder::kSingleUser;
  bool refused = false;
  const std::function<bool(int)> hold = [&](int made) {
    refused = !HoldOpenShareLock(made, NetworkActive() != 0, holder);
    return !refused;
  };
  const int error = create(hold, fd, folderMissing);
  if (refused) return RefuseSharing(holder);
  if (error != 0) {
    RememberRefusal(file, error, folderMissing, true);
    return Report(error, folderMissing, function, kCreateCodes);
  }
  file.Handle = fd;
  file.Position = 0;
  file.Unsynced = true;
  file.Shared = false;
  file.Opened = {};
  return true;
}

}  // namespace

const RefusedOpen& LastRefusedOpen() { return lastRefusedOpen; }
void SetOpensForReadingOnly(bool readingOnly) { opensReadingOnly = readingOnly; }
bool OpensForReadingOnly() { return opensReadingOnly; }
void ForgetRefusedOpen() { lastRefusedOpen = {}; }
bool AccessRefused() { return lastRefusedOpen.DosError == platform::kDosAccessDenied; }
ShareHolder RefusingShareHolder = ShareHolder::kSingleUser;

void AssignDosName(DosFile& file, std::string_view name) {
  file.Name.assign(name);
  file.Handle = -1;
  file.Position = 0;
  file.Shared = false;
  file.Opened = {};
}

bool FileExists(std::string_view name) {
  uint8_t attributes = 0;
  bool folderMissing = false;
  const int error = platform::GetAttributes(name, attributes, folderMissing);
  if (error == 0) return true;
  if (platform::IsDriveNotReady(error)) DriveNotReady = true;
  CheckCriticalError();
  return false;
}

bool DosCreate(DosFile& file) {
  return CreateThrough(
      file,
      [&](const std::function<bool(int)>& hold, int& fd, bool& folderMissing) {
        const int error = platform::CreateFile(file.Name, fd, folderMissing);
        if (error != 0 || hold(fd)) return error;
        platform::CloseFile(fd);
        fd = -1;
        return EAGAIN;
      },
      kFnCreate);
}

bool DosCreateNew(DosFile& file) {
  // Held before it has a name: a station that finds the file at its name a moment after it was
  // made (to tell a creation under way from one cut off) finds it held from the first moment.
  return CreateThrough(
      file,
      [&](const std::function<bool(int)>& hold, int& fd, bool& folderMissing) {
        return platform::CreateNewFileHeld(file.Name, hold, fd, folderMissing);
      },
      kFnCreateNew);
}

bool DosOpen(DosFile& file, bool shared) {
  bool folderMissing = false;
  int fd = -1;
  const int error = platform::OpenFile(
      file.Name, opensReadingOnly ? platform::OpenMode::kReadOnly : platform::OpenMode::kReadWrite,
      fd, folderMissing, &file.Opened);
  if (error != 0) {
    RememberRefusal(file, error, folderMissing, false);
    return Report(error, folderMissing, kFnOpen, kOpenCodes);
  }
  ShareHolder holder = ShareHolder::kSingleUser;
  if (!HoldOpenShareLock(fd, shared, holder)) {
    platform::CloseFile(fd);
    return RefuseSharing(holder);
  }
  file.Handle = fd;
  file.Position = 0;
  file.Unsynced = true;
  file.Shared = shared;
  return true;
}

bool HeldByAnotherOpen(const DosFile& file) {
  bool held = false;
  return platform::RangeHeldByOthers(file.Handle, kCompatibilityShareByte, 1, held) == 0 && held;
}

bool HoldStationShareLock(DosFile& dialog, int16_t station) {
  if (dialog.Handle < 0) return Report(EBADF, false, kFnOpen, kHandleCodes);
  return HoldShareByte(dialog.Handle, kStationShareBase + station) ||
         RefuseSharing(ShareHolder::kStation);
}

uint64_t OtherStationShareHolders(const DosFile& dialog) {
  if (dialog.Handle < 0) return 0;
  const int64_t last = kStationShareBase + kHighestStation;
  uint64_t holders = 0;
  for (int64_t from = kStationShareBase + 1; from <= last;) {
    const int64_t held = platform::FirstLockedByte(dialog.Handle, from, last + 1 - from);
    if (held < 0 || held > last) break;
    holders |= uint64_t{1} << (held - kStationShareBase);
    from = held + 1;
  }
  return holders;
}

bool StillAtItsName(DosFile& file) {
  // A file this layer created and did not open has nothing to compare with.
  if (file.Opened.HostPath.empty()) return true;
  platform::FileIdentity found;
  const int error = platform::IdentifyPath(file.Opened.HostPath, found);
  if (error == 0 && found == file.Opened.Identity) return true;
  if (error != 0 && error != ENOENT && error != ENOTDIR) {
    return Report(error, false, kFnAttributes, {});
  }
  LastDosError = platform::kDosFileNotFound;
  LastDosFunction = kFnAttributes;
  return Fail(kDosError);
}

bool RemovedWhileOpen() {
  return !EngineOk && EngineError == kDosError && LastDosError == platform::kDosFileNotFound &&
         LastDosFunction == kFnAttributes;
}

bool SharingRefused() {
  return !EngineOk && EngineError == kDosError && LastDosError == kDosSharingViolation;
}

bool DosClose(DosFile& file) {
  const int error = platform::CloseFile(file.Handle);
  if (error != 0 && error != EINTR) return Report(error, false, kFnClose, kHandleCodes);
  file.Handle = -1;
  return true;
}

bool DosDelete(DosFile& file) {
  bool folderMissing = false;
  const int error = platform::DeleteFile(file.Name, folderMissing);
  if (error != 0) return Report(error, folderMissing, kFnDelete, kDeleteCodes);
  return true;
}

bool DosSeek(DosFile& file, int64_t position) {
  if (file.Handle < 0) return Report(EBADF, false, kFnSeek, kHandleCodes);
  file.Position = position;
  return true;
}

bool DosSeekEnd(DosFile& file) {
  uint64_t size = 0;
  const int error = file.Handle < 0 ? EBADF : platform::FileSize(file.Handle, size);
  if (error != 0) return Report(error, false, kFnSeek, kHandleCodes);
  file.Position = static_cast<int64_t>(size);
  return true;
}

int64_t DosFileLength(DosFile& file) { return DosSeekEnd(file) ? file.Position : -1; }

bool DosRead(DosFile& file, std::span<uint8_t> buffer, uint16_t& got) {
  got = 0;
  size_t read = 0;
  const int error =
      file.Handle < 0
          ? EBADF
          : platform::ReadAt(file.Handle, static_cast<uint64_t>(file.Position), buffer, read);
  if (error != 0) return Report(error, false, kFnRead, kHandleCodes, file.Shared);
  got = static_cast<uint16_t>(read);
  file.Position += static_cast<int64_t>(read);
  return true;
}

bool DosReadExact(DosFile& file, std::span<uint8_t> buffer) {
  uint16_t got = 0;
  if (!DosRead(file, buffer, got)) return false;
  if (got != buffer.size()) return Fail(kShortRead);
  return true;
}

bool DosWrite(DosFile& file, std::span<const uint8_t> buffer) {
  size_t written = 0;
  // Also a write that fails may have changed part of the file.
  file.Unsynced = true;
  const int error =
      file.Handle < 0
          ? EBADF
          : platform::WriteAt(file.Handle, static_cast<uint64_t>(file.Position), buffer, written);
  if (error != 0) return Report(error, false, kFnWrite, kHandleCodes, file.Shared);
  file.Position += static_cast<int64_t>(written);
  if (written != buffer.size()) return Fail(kShortWrite);
  return true;
}

bool ReadAt(DosFile& file, int64_t position, std::span<uint8_t> buffer) {
  if (!DosSeek(file, position)) return false;
  while (buffer.size() > kReadChunk) {
    if (!DosReadExact(file, buffer.first(kReadChunk))) return false;
    buffer = buffer.subspan(kReadChunk);
  }
  return DosReadExact(file, buffer);
}

bool WriteAt(DosFile& file, int64_t position, std::span<const uint8_t> buffer) {
  if (!DosSeek(file, position)) return false;
  while (buffer.size() > kReadChunk) {
    if (!DosWrite(file, buffer.first(kReadChunk))) return false;
    buffer = buffer.subspan(kReadChunk);
  }
  return DosWrite(file, buffer);
}

namespace {

// `count` zero bytes from position, in writes of at most `zeros`' size.
bool WriteZeros(DosFile& file, int64_t position, int64_t count, std::span<const uint8_t> zeros) {
  assert(count >= 0);  // a zero-byte write would cut the file at position
  const auto piece = static_cast<int64_t>(zeros.size());
  if (!DosSeek(file, position)) return false;
  while (count > piece) {
    if (!DosWrite(file, zeros)) return false;
    count -= piece;
  }
  return DosWrite(file, zeros.first(static_cast<size_t>(count)));
}

}  // namespace

bool FillAt(DosFile& file, int64_t position, int64_t count) {
  static const std::array<uint8_t, kFillChunk> zeros{};
  return WriteZeros(file, position, count, zeros);
}

bool ZeroAt(DosFile& file, int64_t position, int64_t count) {
  static const std::array<uint8_t, kReadChunk> zeros{};
  return WriteZeros(file, position, count, zeros);
}

bool CommitFile(DosFile& file, bool& viaDuplicate, bool shared) {
  // Nothing written through the handle since its last commit: what it wrote is on disk already,
  // and a forced write of nothing costs a disk flush all the same. The position stays as it is.
  if (!file.Unsynced && file.Handle >= 0) {
    viaDuplicate = true;
    return true;
  }
  int duplicate = -1;
  if (platform::DuplicateHandle(file.Handle, duplicate) == 0) {
    viaDuplicate = true;
    // On Linux the flush itself is fdatasync on the open handle; the duplicate only keeps the
    // DOS contract of never closing the file to commit it.
    const int syncError = platform::SyncFile(file.Handle);
    const int closeError = platform::CloseFile(duplicate);
    const int error = syncError != 0 ? syncError : closeError;
    if (error != 0) {
      const int dos = platform::DosErrorFromErrno(error);
      if (dos == platform::kDosInvalidHandle) return Fail(kInvalidHandle);
      LastDosError = static_cast<int16_t>(dos);
      LastDosFunction = kFnDuplicate;
      return Fail(kDosError);
    }
    file.Unsynced = false;
    return true;
  }
  viaDuplicate = false;
  if (shared) return Fail(kCommitDuplicateFailed);
  // No handle left for a duplicate: close and reopen, which flushes too. The position is then 0.
  // A failed flush is not reported here: the close's own failure is the one reported. The file
  // then counts as not committed, so that the next commit forces it again.
  const bool synced = platform::SyncFile(file.Handle) == 0;
  if (!DosClose(file)) return false;
  if (!DosOpen(file, false)) return false;
  file.Unsynced = !synced;
  return true;
}

bool HasExtension(std::string_view name, uint16_t& dotPosition) {
  dotPosition = 0;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  dotPosition = static_cast<uint16_t>(dot + 1);
  // Both separators count: a dot inside a folder name is not an extension.
  return name.find_first_of("\\/", dot) == std::string_view::npos;
}

std::string ForceExtension(std::string_view name, std::string_view extension) {
  uint16_t dot = 0;
  std::string result;
  if (HasExtension(name, dot)) {
    result.assign(name.substr(0, dot));
  } else {
    result.assign(name);
    result += '.';
  }
  result += extension;
  return result;
}

std::string StripSpaces(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c != ' ') result += c;
  }
  return result;
}

void SplitFileSpec(std::string_view spec, std::string& first, std::string& rest) {
  const std::string stripped = StripSpaces(spec);
  const size_t semicolon = stripped.find(';');
  if (semicolon == std::string::npos) {
    first = stripped;
    rest = stripped;
  } else {
    first = stripped.substr(0, semicolon);
    rest = stripped.substr(semicolon + 1);
  }
}

KeyedFileNames NameKeyedFile(std::string_view spec) {
  std::string first, rest, second, unused;
  SplitFileSpec(spec, first, rest);
  SplitFileSpec(rest, second, unused);
  return {ForceExtension(first, kDataExtension), ForceExtension(second, kIndexExtension),
          ForceExtension(first, kDialogExtension)};
}

}  // namespace engine
