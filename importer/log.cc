#include "importer/log.h"

#include <cerrno>
#include <cstdio>
#include <span>

#include "platform/dos_error.h"
#include "platform/host_file.h"
#include "platform/host_info.h"
#include "platform/runtime.h"

namespace importer {
namespace {

[[noreturn]] void LogError(int hostError, bool folderMissing = false) {
  const int dos = platform::DosErrorFromErrno(hostError, folderMissing);
  platform::RunTimeError(platform::RunTimeCodeForDosError(dos), kLogFileName,
                         platform::DosErrorText(dos));
}

// Opens the log for appending, creating it when it is missing. An exclusive create keeps a log
// that another station made a moment ago: it is appended to, never cut. The new log is appending
// from its first line on, so a line another station adds in that instant is never written over.
int OpenLog() {
  int fd = -1;
  bool folderMissing = false;
  if (!platform::PlainFileExists(kLogFileName)) {
    const int error =
        platform::CreateNewFile(kLogFileName, platform::OpenMode::kAppend, fd, folderMissing);
    if (error == 0) return fd;
    if (error != EEXIST) LogError(error, folderMissing);
  }
  const int error =
      platform::OpenFile(kLogFileName, platform::OpenMode::kAppend, fd, folderMissing);
  if (error != 0) LogError(error, folderMissing);
  return fd;
}

// Ends the run after a fatal line: the screen is put back first (the exit handlers), then the
// operator reads the same line on stderr with the place of the log, and the exit code says that
// the run failed.
[[noreturn]] void EndWithLoggedFailure(std::string_view message) {
  platform::RunExitHandlers();
  std::string line = "trzint: ";
  line.append(message);
  const std::string folder = platform::CurrentFolder();
  line += " (logged in " + (folder.empty() ? "" : folder + "/") + std::string(kLogFileName) + ")\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  platform::Exit(platform::kExitFailure);
}

}  // namespace

void WriteLog(std::string_view message) {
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
}

void WriteFatalLog(std::string_view message) {
  WriteLog(message);
  EndWithLoggedFailure(message);
}

}  // namespace importer
