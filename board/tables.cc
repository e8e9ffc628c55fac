/*
 * Loads the two start-up tables into memory, the areas from a file of fixed-size binary records
 * and the directories from a text file read twice, once to count and once to fill. Both loaders
 * release the table first, size its vector, charge that size to the heap budget and only then fill
 * the entries; the count is set last. The release functions work out what to give back from the
 * vector's current size, so nothing else may resize it in between. A file or memory error ends the
 * program through a run-time error, so callers get no error result to test.
 */
#include "board/tables.h"

#include <algorithm>
#include <span>

#include "platform/dos_error.h"
#include "platform/dos_text.h"
#include "platform/heap.h"
#include "platform/host_file.h"
#include "platform/runtime.h"
#include "platform/text.h"

namespace board {
namespace {

constexpr std::string_view kAreaFileName = "FILEAREA.DAT";
constexpr int kRunTimeHeapOverflow = 203;
constexpr size_t kMaxTableEntries = 65535;  // the counts are 16-bit

// Callers carry on as if the operation had succeeded once past their error test, so this must not
// return. The DOS error is used twice: as text after `what`, and mapped to the run-time code the
// program ends with.
[[noreturn]] void FailOnDosError(std::string_view fileName, int dosError, std::string_view what) {
  std::string text(what);
  text += ": ";
  text += platform::DosErrorText(dosError);
  platform::RunTimeError(platform::RunTimeCodeForDosError(dosError), fileName, text);
}

// The counted string at `offset` with at most `capacity` characters, kept inside the record.
std::string CountedString(std::span<const uint8_t> record, size_t offset, size_t capacity) {
  // `offset` must lie inside the record, or the unsigned subtraction wraps. For the name a length
  // byte of 40 is cut to 30; for the path the room is 303 - 31 - 1 = 271, more than a length byte
  // can state.
  const size_t room = std::min(capacity, record.size() - offset - 1);
  const size_t length = std::min<size_t>(record[offset], room);
  return std::string(reinterpret_cast<const char*>(record.data() + offset + 1), length);
}

// Counts the table's bytes against the heap budget; the program cannot go on without them.
void ChargeTable(std::string_view fileName, int64_t bytes) {
  if (!platform::HeapCharge(bytes)) {
    platform::RunTimeError(kRunTimeHeapOverflow, fileName, "not enough memory for the table");
  }
}

// Counts the fixed size of the records only, not the characters their strings may hold on the
// heap. Charge and uncharge both use this figure, so they balance as long as the vector's size is
// unchanged between them.
int64_t AreaTableBytes(const AreaTable& table) {
  return static_cast<int64_t>(table.Areas.size() * sizeof(AreaRecord));
}
int64_t DirectoryTableBytes(const DirectoryTable& table) {
  return static_cast<int64_t>(table.Dirs.size() * sizeof(DirEntry));
}

void OpenText(platform::DosTextFile& file, std::string_view fileName) {
  if (const int error = file.Open(fileName); error != 0) {
    FailOnDosError(fileName, error, "cannot open");
  }
}

void ReadTextLine(platform::DosTextFile& file, std::string& line, std::string_view fileName) {
  if (const int error = file.ReadLine(line); error != 0) {
    FailOnDosError(fileName, error, "cannot read");
  }
}

void CloseText(platform::DosTextFile& file, std::string_view fileName) {
  if (const int error = file.Close(); error != 0) {
    FailOnDosError(fileName, error, "cannot close");
  }
}

char DriveOf(const std::string& line) { return line.empty() ? ' ' : line[0]; }

// One instance of each for the whole program; the accessors below hand out references to them, so
// every caller sees the same tables.
AreaTable areaTable;
DirectoryTable directoryTable;

}  // namespace

AreaTable& TheAreaTable() { return areaTable; }
DirectoryTable& TheDirectoryTable() { return directoryTable; }

void DecodeAreaRecord(AreaRecord& record) {
  record.AreaName = CountedString(record.Bytes, kAreaNameOffset, kAreaNameCapacity);
  record.AreaPath = CountedString(record.Bytes, kAreaPathOffset, kAreaRecordBytes);
}

std::string EncodeAreaRecord(std::string_view name, std::string_view path) {
  std::string record(kAreaRecordBytes, '\0');
  name = name.substr(0, kAreaNameCapacity);
  path = path.substr(0, kAreaRecordBytes - kAreaPathOffset - 1);
  record[kAreaNameOffset] = static_cast<char>(name.size());
  // Replacing as many bytes as are put in keeps the record at its full 303 bytes.
  record.replace(kAreaNameOffset + 1, name.size(), name);
  record[kAreaPathOffset] = static_cast<char>(path.size());
  record.replace(kAreaPathOffset + 1, path.size(), path);
  return record;
}

std::string DirectoryLine(std::string_view name, std::string_view description) {
  std::string line = "    " + std::string(name);
  // The 4 leading blanks put the name in column 5. "GAMES" makes 9 characters, padded to 13; the
  // blank added next is column 14, so the description starts in column 15.
  if (line.size() < 4 + kDirNameWidth) line.resize(4 + kDirNameWidth, ' ');
  line += ' ';
  line += description;
  line += "\r\n";
  return line;
}

void LoadAreaTable(AreaTable& table) {
  // Gives back the charge of an earlier load, so loading again does not count the table twice.
  ReleaseAreaTable(table);
  int fd = -1;
  bool folderMissing = false;
  if (const int error =
          platform::OpenFile(kAreaFileName, platform::OpenMode::kReadOnly, fd, folderMissing);
      error != 0) {
    FailOnDosError(kAreaFileName, platform::DosErrorFromErrno(error, folderMissing), "cannot open");
  }
  uint64_t size = 0;
  if (const int error = platform::FileSize(fd, size); error != 0) {
    FailOnDosError(kAreaFileName, platform::DosErrorFromErrno(error), "cannot read");
  }
  // Bytes after the last whole record are never read.
  const size_t count = std::min<uint64_t>(size / kAreaRecordBytes, kMaxTableEntries);
  if (count == 0) {
    // The first record read meets the end of the file.
    platform::RunTimeError(platform::kRunTimeReadPastEnd, kAreaFileName,
                           "read past the end of the file: it holds no whole area record");
  }
  // Sized for whole records only: a file of 700 bytes gives 2 records and a buffer of 606 bytes.
  std::vector<uint8_t> bytes(count * kAreaRecordBytes);
  size_t got = 0;
  if (const int error = platform::ReadAt(fd, 0, bytes, got); error != 0) {
    FailOnDosError(kAreaFileName, platform::DosErrorFromErrno(error), "cannot read");
  }
  // A read can succeed and still deliver less than the size asked for earlier, for instance when
  // the file has shrunk since; a partly filled table is not accepted.
  if (got != bytes.size()) {
    platform::RunTimeError(platform::kRunTimeReadPastEnd, kAreaFileName,
                           "read past the end of the file");
  }
  if (const int error = platform::CloseFile(fd); error != 0) {
    FailOnDosError(kAreaFileName, platform::DosErrorFromErrno(error), "cannot close");
  }
  // Resized before the charge, because the charge is worked out from the vector's size.
  table.Areas.resize(count);
  ChargeTable(kAreaFileName, AreaTableBytes(table));
  for (size_t i = 0; i < count; ++i) {
    AreaRecord& record = table.Areas[i];
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * kAreaRecordBytes), kAreaRecordBytes,
                record.Bytes.begin());
    DecodeAreaRecord(record);
  }
  // The cap on `count` makes it fit 16 bits, so the cast loses nothing.
  table.AreaCount = static_cast<uint16_t>(count);
}

DirEntry ParseDirectoryLine(const std::string& line) {
  DirEntry entry;
  // Only the name is trimmed; the description keeps its blanks. AreaNumber stays at its default of
  // 0.
  entry.DirName = platform::Trim(platform::Columns(line, kDirNameColumn, kDirNameWidth));
  entry.DirDescription = platform::Columns(line, kDirDescriptionColumn, kDirDescriptionCapacity);
  return entry;
}

void LoadDirectoryTable(DirectoryTable& table, std::string_view fileName) {
  ReleaseDirectoryTable(table);
  platform::DosTextFile file;
  std::string line;

  // First pass: the drive line, then count the directory lines. The line is read before the
  // end is tested, so a file that ends after line 1 still has one (empty) directory.
  OpenText(file, fileName);
  ReadTextLine(file, line, fileName);
  table.CdDrive = DriveOf(line);
  size_t count = 0;
  do {
    ReadTextLine(file, line, fileName);
    // Counts the line just read, so a file of 4 lines gives 3 directories. Stopping at 65535 keeps
    // the count within DirCount.
    ++count;
  } while (!file.AtEnd() && count < kMaxTableEntries);
  CloseText(file, fileName);

  table.Dirs.resize(count);
  ChargeTable(fileName, DirectoryTableBytes(table));

  // Second pass: fill the entries. The file may have shrunk meanwhile; the entries it no longer
  // has stay empty.
  OpenText(file, fileName);
  ReadTextLine(file, line, fileName);
  // Taken again from this pass, so that the drive and the entries come from the same reading of
  // the file.
  table.CdDrive = DriveOf(line);
  for (size_t k = 0; k < count; ++k) {
    ReadTextLine(file, line, fileName);
    table.Dirs[k] = ParseDirectoryLine(line);
    if (file.AtEnd()) break;
  }
  CloseText(file, fileName);
  // Stays the count of the first pass even if the second ended early, so it matches the size of
  // Dirs and each number up to it is a valid index.
  table.DirCount = static_cast<uint16_t>(count);
}

void ReleaseAreaTable(AreaTable& table) {
  // Must come before the clear, which would make the computed size 0 and leave the charge in
  // place. On an empty table it gives back 0 bytes.
  platform::HeapUncharge(AreaTableBytes(table));
  table.Areas.clear();
  table.Areas.shrink_to_fit();
  table.AreaCount = 0;
}

void ReleaseDirectoryTable(DirectoryTable& table) {
  platform::HeapUncharge(DirectoryTableBytes(table));
  table.Dirs.clear();
  // Clearing alone keeps the vector's capacity; this asks for the memory itself to be freed, in
  // step with the budget.
  table.Dirs.shrink_to_fit();
  table.DirCount = 0;
}

}  // namespace board
