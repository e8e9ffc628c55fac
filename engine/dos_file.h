// The DOS file layer of the engine: DosFile slots over the host file services, with the DOS
// function numbers and error mapping of the board's engine, chunked transfers, commits, and the
// name utilities that name the three files of a keyed file.
//
// The file position lives here (`Position`), as the DOS file pointer would: DosSeek only sets it,
// and every read or write is one positioned host call. No operation clears the status first;
// every operation checks for a critical error right after its host call.
//
// Error mapping (DOS code -> engine code), per operation:
//   create  3 -> 9900, 4 -> 9901            open   2,3 -> 9903, 4 -> 9901, 12 -> 9908
//   delete  2,3 -> 9903                     close, seek, read, write: 6 -> 9904
//   anything else -> 10140, with LastDosError and LastDosFunction set.
// A short read is 10070 and a short write 10075 although the host reported no error.
//
// Share modes. DOS refuses an open that conflicts with the share mode of another program's open;
// here, as DOS emulators do it, a share mode is an open-file-description lock on one byte far
// beyond every region of the lock protocol (which ends below 700 bytes), held for as long as the
// file is open. An open in compatibility mode (the exclusive form, that of a single-user program)
// holds the compatibility byte of its file exclusively; a shared open of a network station (while
// a network is selected) holds the same byte shared, beside every other network station, and the
// byte of its station number on the dialog file exclusively. A file made by DosCreate or
// DosCreateNew is held as the open of this station would hold it. So a single-user program and a
// network station refuse each other, and two programs on one station number too: the second is
// refused at once, the open (or create) failing with 10140, LastDosError 32 (sharing violation)
// and LastDosFunction 3Dh, and RefusingShareHolder telling who was in the way. The bytes lie
// above every 32-bit offset a DOS program can lock, and away from those DOS emulators keep their
// own share modes on (the byte at 4 GiB; offsets whose two top bits are set):
//   8 GiB              1 byte   open of the file: exclusive (compatibility) or shared (network)
//   8 GiB + 4096 + s   1 byte   station s (1 .. 50), on the dialog file
// A file system without byte-range locks has no share modes, as DOS without its share service.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/host_file.h"

namespace engine {

struct DosFile {
  int Handle = -1;       // host descriptor; -1 when the file is not open
  std::string Name;      // the whole DOS name; never cut (a cut name would open another file)
  int64_t Position = 0;  // the DOS file pointer
  bool Shared = false;   // opened for sharing (deny none)
  platform::OpenedFile Opened;  // DosOpen: where the name led and which file it was
  bool Unsynced = false;        // written through this handle since it was opened or last committed
};

inline constexpr int16_t kDosFileExistsError = 80;   // DosCreateNew: the name exists already
inline constexpr int16_t kDosSharingViolation = 32;  // an open refused by a share lock
inline constexpr int64_t kShareLockBase = int64_t{1} << 33;
inline constexpr int64_t kCompatibilityShareByte = kShareLockBase;
inline constexpr int64_t kStationShareBase = kShareLockBase + 4096;
inline constexpr uint32_t kReadChunk = 65520;  // largest transfer of one DOS read or write
inline constexpr uint32_t kFillChunk = 1024;   // FillAt writes zeros in pieces of this size

void AssignDosName(DosFile& file, std::string_view name);
bool FileExists(std::string_view name);
bool DosCreate(DosFile& file);
// Creates the file only when no file of that name exists (DOS function 5Bh): an existing file is
// never truncated, so two stations that create the same name at once cannot both succeed. An
// existing name fails with 10140 and LastDosError kDosFileExistsError.
bool DosCreateNew(DosFile& file);
// Opens for reading and writing: for sharing (deny none) or in compatibility mode, which holds
// the compatibility byte's share lock while the file is open.
bool DosOpen(DosFile& file, bool shared);
// The last open or create of this layer that the host refused: the file's DOS name, the DOS error
// code, the host's own words, and whether it was a create. Kept until the next refusal or
// ForgetRefusedOpen, so that a failure whose engine code names only a step (10355 for a data file
// the join could not open) can still say which file and why.
struct RefusedOpen {
  std::string Name;
  int16_t DosError = 0;  // 0: no refusal since the last ForgetRefusedOpen
  std::string Reason;
  bool Create = false;
};
const RefusedOpen& LastRefusedOpen();
void ForgetRefusedOpen();
// True when the last refusal is the host's refusal of access (DOS error 5: the permissions, a
// read-only file system).
bool AccessRefused();

// While set, DosOpen opens for reading only, as a station that may look but write nothing: its
// share locks (and every lock on such a handle) are shared ones, which refuse and are refused by
// the exclusive locks of the programs that write. Set only around the opens of a look that
// writes nothing (the database tool on a database it may not change).
void SetOpensForReadingOnly(bool readingOnly);
bool OpensForReadingOnly();

// Takes the share lock of station `station` on the open dialog file, held until it is closed.
// Another holder: the open's sharing violation (10140, LastDosError 32).
bool HoldStationShareLock(DosFile& dialog, int16_t station);
// The stations whose share lock another program holds on the open dialog file, bit s for station s
// (1 .. kHighestStation): one probe per holder and one more. Each holder is one of our own programs
// with the database open (the board's nodes take no such lock); the holders go as their programs
// end, also when they are killed.
uint64_t OtherStationShareHolders(const DosFile& dialog);
// True when the status reports an open that another program's share lock refused.
bool SharingRefused();
// Who held the share lock that refused the last open: another program on this station number, a
// single-user program (the exclusive open of the file), or network stations only (their shared
// opens refuse an exclusive one).
enum class ShareHolder : uint8_t { kStation, kSingleUser, kNetwork };
extern ShareHolder RefusingShareHolder;
// True when another program (another open file) holds the share byte of the open `file`, asked
// without taking it. A file system without byte-range locks answers false.
bool HeldByAnotherOpen(const DosFile& file);
// True while the name of a file that DosOpen opened still leads to that very file: one stat of the
// host path the open found. A file removed (or its name given to another file) since: false with
// 10140, LastDosError 2 and LastDosFunction 43h (RemovedWhileOpen tells it).
[[nodiscard]] bool StillAtItsName(DosFile& file);
// True when the status reports such a file.
bool RemovedWhileOpen();
bool DosClose(DosFile& file);
bool DosDelete(DosFile& file);
bool DosSeek(DosFile& file, int64_t position);
bool DosSeekEnd(DosFile& file);
// The length of the open file `file` in bytes (one call; the position moves to the end), or -1
// when it is not open or cannot be measured, the status pair then telling why.
int64_t DosFileLength(DosFile& file);
bool DosRead(DosFile& file, std::span<uint8_t> buffer, uint16_t& got);
bool DosReadExact(DosFile& file, std::span<uint8_t> buffer);
bool DosWrite(DosFile& file, std::span<const uint8_t> buffer);

// Seek, then transfer in chunks of at most 65520 bytes; stop at the first failing chunk. WriteAt
// with an empty buffer still makes its zero-byte write, which sets the file's length to position.
bool ReadAt(DosFile& file, int64_t position, std::span<uint8_t> buffer);
bool WriteAt(DosFile& file, int64_t position, std::span<const uint8_t> buffer);
// Writes `count` zero bytes from position, in pieces of 1024.
bool FillAt(DosFile& file, int64_t position, int64_t count);
// Writes `count` zero bytes from position in as few writes as WriteAt makes (one up to 65520
// bytes): a keyed file that grows by a super-page under the write lock gets its zeros in one call
// rather than in FillAt's pieces, the same bytes at the same places.
bool ZeroAt(DosFile& file, int64_t position, int64_t count);
// Data and length reach stable storage while the file stays open. A shared file is never closed
// and reopened to do it (another station could take it in between): 10150 instead.
bool CommitFile(DosFile& file, bool& viaDuplicate, bool shared);

// Name utilities, on names of at most 128 characters.
bool HasExtension(std::string_view name, uint16_t& dotPosition);  // dotPosition is 1-based
std::string ForceExtension(std::string_view name, std::string_view extension);
std::string StripSpaces(std::string_view text);
void SplitFileSpec(std::string_view spec, std::string& first, std::string& rest);

inline constexpr std::string_view kDataExtension = "DAT";
inline constexpr std::string_view kIndexExtension = "IX";
inline constexpr std::string_view kDialogExtension = "DIA";

// The three names of a keyed file from a name specification ("C:\DB\FILES" or "DATA.X;IDX").
struct KeyedFileNames {
  std::string Data, Index, Dialog;
};
KeyedFileNames NameKeyedFile(std::string_view spec);

}  // namespace engine
