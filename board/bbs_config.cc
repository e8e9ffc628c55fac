/*
 * Reads the board's configuration record into one program-wide copy and gives access to the text
 * fields inside its raw bytes. The accessors work on the byte array in place, so the bytes they do
 * not touch survive unchanged. ReadBbsConfig must run before BoardConfig() holds anything but
 * zeros, and a failed read ends the program instead of returning.
 */
#include "board/bbs_config.h"

#include <algorithm>
#include <span>

#include "platform/dos_error.h"
#include "platform/host_file.h"
#include "platform/runtime.h"

namespace board {
namespace {

// A counted string read from the record holds at most 255 characters and never reaches past the
// record's end.
constexpr size_t kCountedCapacity = 255;

// Takes the smallest of the length byte, the field's capacity and the bytes left in the record. A
// length byte of 200 in the first name gives 15 characters. `offset` must lie inside the record,
// or the subtraction wraps around.
std::string CountedAt(const BbsConfig& config, size_t offset, size_t capacity) {
  const size_t available = kBbsConfigBytes - offset - 1;
  const size_t length = std::min<size_t>({config.Bytes[offset], capacity, available});
  const auto* start = reinterpret_cast<const char*>(config.Bytes.data() + offset + 1);
  return std::string(start, length);
}

// Clears the rest of the room after the text, so that a shorter text leaves nothing of a longer
// one behind.
void SetCountedAt(BbsConfig& config, size_t offset, size_t capacity, std::string_view text) {
  const size_t room = std::min(capacity, kBbsConfigBytes - offset - 1);
  const size_t length = std::min(text.size(), room);
  config.Bytes[offset] = static_cast<uint8_t>(length);
  std::copy_n(text.begin(), length, config.Bytes.begin() + offset + 1);
  std::fill(config.Bytes.begin() + offset + 1 + length, config.Bytes.begin() + offset + 1 + room,
            0);
}

BbsConfig programConfig;

[[noreturn]] void ConfigError(int dosError) {
  std::string what(platform::DosErrorText(dosError));
  if (dosError == platform::kDosFileNotFound) what += "; " + std::string(kBoardFolderHint);
  platform::RunTimeError(platform::RunTimeCodeForDosError(dosError), kBbsConfigFileName, what);
}

}  // namespace

std::string BbsConfig::UploaderFirstName() const {
  return CountedAt(*this, kUploaderFirstNameOffset, kUploaderFirstNameCapacity);
}
std::string BbsConfig::UploaderLastName() const {
  return CountedAt(*this, kUploaderLastNameOffset, kCountedCapacity);
}
std::string BbsConfig::DatabasePath() const {
  return CountedAt(*this, kDatabasePathOffset, kCountedCapacity);
}

void BbsConfig::SetUploaderFirstName(std::string_view text) {
  SetCountedAt(*this, kUploaderFirstNameOffset, kUploaderFirstNameCapacity, text);
}
// The last name's field runs up to the database path's.
void BbsConfig::SetUploaderLastName(std::string_view text) {
  // The room is 95 - 22 - 1 = 72 characters, so the longest name ends just before the path's
  // length byte.
  SetCountedAt(*this, kUploaderLastNameOffset, kDatabasePathOffset - kUploaderLastNameOffset - 1,
               text);
}
// The path's field runs up to the network type.
void BbsConfig::SetDatabasePath(std::string_view text) {
  // The gap would allow 380 - 95 - 1 = 284 characters, but one length byte counts only to 255, so
  // bytes 351 to 379 are never written here.
  SetCountedAt(*this, kDatabasePathOffset,
               std::min(kCountedCapacity, kNetworkTypeOffset - kDatabasePathOffset - 1), text);
}

BbsConfig& BoardConfig() { return programConfig; }

void ReadBbsConfig() {
  int fd = -1;
  bool folderMissing = false;
  // Read-only: a running board may hold the file open, and its files are never written here.
  const int openError =
      platform::OpenFile(kBbsConfigFileName, platform::OpenMode::kReadOnly, fd, folderMissing);
  if (openError != 0) ConfigError(platform::DosErrorFromErrno(openError, folderMissing));
  // Filled locally and copied to the shared record only after every check has passed.
  BbsConfig record;
  size_t got = 0;
  const int readError = platform::ReadAt(fd, 0, record.Bytes, got);
  // Closed before the read's result is examined, because ConfigError does not return.
  const int closeError = platform::CloseFile(fd);
  if (readError != 0) ConfigError(platform::DosErrorFromErrno(readError));
  // Only a short file is refused; bytes beyond the record's size are ignored.
  if (got < kBbsConfigBytes) {
    platform::RunTimeError(
        platform::kRunTimeReadPastEnd, kBbsConfigFileName,
        "read past end of file (shorter than " + std::to_string(kBbsConfigBytes) + " bytes)");
  }
  if (closeError != 0) ConfigError(platform::DosErrorFromErrno(closeError));
  programConfig = record;
}

}  // namespace board
