#include "importer/log.h"

#include <cerrno>
#include <span>

#include "platform/dos_error.h"
#include "platform/host_file.h"
#include "platform/runtime.h"

namespace importer {
namespace {

constexpr uint8_t kFolderAttribute = 0x10;
constexpr uint8_t kVolumeAttribute = 0x08;

[[noreturn]] void LogError(int hostError, bool folderMissing = false) {
  const int dos = platform::DosErrorFromErrno(hostError, folderMissing);
  platform::RunTimeError(platform::RunTimeCodeForDosError(dos), kLogFileName,
                         platform::DosErrorText(dos));
}

// Opens the log for appending, creating it when it is missing. An exclusive create keeps a log
// that another station made a moment ago: it is appended to, never cut.
int OpenLog() {
  int fd = -1;
  bool folderMissing = false;
  if (!PlainFileExists(kLogFileName)) {
    const int error = platform::CreateNewFile(kLogFileName, fd, folderMissing);
    if (error == 0) return fd;
    if (error != EEXIST) LogError(error, folderMissing);
  }
  const int error =
      platform::OpenFile(kLogFileName, platform::OpenMode::kAppend, fd, folderMissing);
  if (error != 0) LogError(error, folderMissing);
  return fd;
}

}  // namespace

void WriteLog(std::string_view message, bool fatal) {
  std::string line;
  line.reserve(message.size() + 2);
  line.append(message);
  line.append("\r\n");
  const int fd = OpenLog();
  size_t written = 0;
  // Opened for appending: the line goes to the end even when another station wrote meanwhile.
  const int writeError = platform::WriteAt(
      fd, 0, std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()), written);
  const int closeError = platform::CloseFile(fd);
  if (writeError != 0 || written != line.size()) {
    platform::RunTimeError(
        platform::kRunTimeWriteFailed, kLogFileName,
        writeError != 0 ? platform::HostErrorText(writeError) : "disk full (short write)");
  }
  if (closeError != 0) LogError(closeError);
  if (fatal) platform::Exit(0);
}

bool PlainFileExists(std::string_view name) {
  if (name.empty()) return false;
  uint8_t attributes = 0;
  bool folderMissing = false;
  if (platform::GetAttributes(name, attributes, folderMissing) != 0) return false;
  return (attributes & (kFolderAttribute | kVolumeAttribute)) == 0;
}

}  // namespace importer
