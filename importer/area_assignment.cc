/*
 * Turns texts such as UTILS=7 into area numbers in a directory table, and carries those numbers
 * from one run to the next in a text file. ParseAssignment checks only the form of a text;
 * ApplyAssignments later looks up the directory and holds the area against the board's count.
 * SaveRememberedAreas and OfferRememberedAreas both derive the file's name from the bytes of the
 * directory file, so the second finds what the first wrote while those bytes stay the same. The
 * lines AssignmentFileText writes must therefore stay readable by ReadAssignmentFile.
 */
#include "importer/area_assignment.h"

#include <array>
#include <cstdio>
#include <map>
#include <span>

#include "board/keys.h"
#include "platform/dos_error.h"
#include "platform/dos_text.h"
#include "platform/host_file.h"
#include "platform/runtime.h"
#include "platform/text.h"

namespace importer {
namespace {

// Changing either constant gives every CD another file name, and the areas already remembered are
// no longer found.
constexpr uint32_t kFnvOffset = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;
constexpr size_t kReadBlock = 64 * 1024;
// The top of uint16_t, so that the cast in ParseAssignment loses nothing.
constexpr int32_t kHighestArea = 65535;
constexpr char kNoteMark = '#';

// Reads the whole file `name` into `bytes`: 0 or a DOS error code.
int ReadWholeFile(std::string_view name, std::string& bytes) {
  int fd = -1;
  bool folderMissing = false;
  if (const int error = platform::OpenFile(name, platform::OpenMode::kReadOnly, fd, folderMissing);
      error != 0) {
    return platform::DosErrorFromErrno(error, folderMissing);
  }
  std::array<uint8_t, kReadBlock> block{};
  int result = 0;
  for (uint64_t position = 0;;) {
    size_t got = 0;
    if (const int error = platform::ReadAt(fd, position, block, got); error != 0) {
      // What was read before the error stays in `bytes`; only a result of 0 means that it is the
      // whole file.
      result = platform::DosErrorFromErrno(error, false);
      break;
    }
    if (got == 0) break;
    bytes.append(reinterpret_cast<const char*>(block.data()), got);
    position += got;
  }
  (void)platform::CloseFile(fd);
  return result;
}

std::string HexText(uint32_t value) {
  // Eight digits and the closing zero byte.
  std::array<char, 9> text{};
  (void)std::snprintf(text.data(), text.size(), "%08X", value);
  return text.data();
}

// Directory `text` names: its number, or the one directory of that name. 0 when none does, -1
// when several have the name.
int FindDirectory(const board::DirectoryTable& directories, std::string_view text) {
  // A number is tried first and never falls back to a name: with 10 directories, "12" gives 0 even
  // where a directory is called 12.
  if (const std::optional<int32_t> number = platform::ParseNumber(text)) {
    return *number >= 1 && *number <= directories.DirCount ? *number : 0;
  }
  const std::string wanted = board::UpperCase(text);
  int found = 0;
  for (int d = 1; d <= directories.DirCount; ++d) {
    if (board::UpperCase(directories.Dir(d).DirName) != wanted) continue;
    if (found != 0) return -1;
    found = d;
  }
  return found;
}

}  // namespace

bool ParseAssignment(std::string_view text, AreaAssignment& assignment, std::string& error) {
  // The last equals sign divides the text, so a name may hold one itself: "A=B=3" is directory
  // "A=B" with area 3.
  const size_t equals = text.rfind('=');
  const std::string directory =
      platform::Trim(text.substr(0, equals == std::string_view::npos ? 0 : equals));
  const std::optional<int32_t> area =
      equals == std::string_view::npos
          ? std::nullopt
          : platform::ParseNumber(platform::Trim(text.substr(equals + 1)));
  // "=5" fails for its empty directory and "UTILS" for its missing area; `assignment` is left as
  // it was.
  if (directory.empty() || !area || *area < 0 || *area > kHighestArea) {
    error =
        "an area is given as DIRECTORY=AREA, the directory's name or number and an area "
        "number: " +
        std::string(text);
    return false;
  }
  assignment.Directory = directory;
  assignment.Area = static_cast<uint16_t>(*area);
  return true;
}

// `error` must come in empty, because any text in it counts as a failure below. The first
// assignment that does not fit ends the loop, and those before it stay applied.
bool ApplyAssignments(const std::vector<AreaAssignment>& assignments, uint16_t areaCount,
                      board::DirectoryTable& directories, std::string& error) {
  for (const AreaAssignment& assignment : assignments) {
    const int d = FindDirectory(directories, assignment.Directory);
    if (d == 0) {
      error = assignment.Source + ": the CD has no directory " + assignment.Directory;
    } else if (d < 0) {
      error = assignment.Source + ": several directories are named " + assignment.Directory +
              "; give the directory's number";
    } else if (assignment.Area > areaCount) {
      error = assignment.Source + ": the board has no area " +
              platform::NumberText(assignment.Area) + " (its areas are 1 to " +
              platform::NumberText(areaCount) + ")";
    }
    if (!error.empty()) return false;
    directories.Dir(d).AreaNumber = assignment.Area;
  }
  return true;
}

bool ReadAssignmentFile(std::string_view name, std::vector<AreaAssignment>& assignments,
                        std::string& error) {
  platform::DosTextFile file;
  const auto failed = [&](int dosError) {
    error = std::string(name) + ": " + std::string(platform::DosErrorText(dosError));
    return false;
  };
  if (const int dosError = file.Open(name); dosError != 0) return failed(dosError);
  std::string line;
  // Blank lines and notes are counted too, so that the number in a message is the one an editor
  // shows.
  for (int number = 1; !file.AtEnd(); ++number) {
    if (const int dosError = file.ReadLine(line); dosError != 0) return failed(dosError);
    const std::string text = platform::Trim(line);
    if (text.empty() || text.front() == kNoteMark) continue;
    AreaAssignment assignment;
    assignment.Source = std::string(name) + " line " + platform::NumberText(number);
    if (!ParseAssignment(text, assignment, error)) {
      // ParseAssignment has put its message in `error`; the file and line go in front of it.
      error = std::string(assignment.Source).append(": ").append(error);
      return false;
    }
    assignments.push_back(assignment);
  }
  if (const int dosError = file.Close(); dosError != 0) return failed(dosError);
  return true;
}

std::string RememberedAreasName(std::string_view directoryFile) {
  std::string bytes;
  if (ReadWholeFile(directoryFile, bytes) != 0) return {};
  uint32_t hash = kFnvOffset;
  for (const char c : bytes) {
    // The cast keeps a byte above 127 from being sign-extended where char is signed, which would
    // change the upper bits of the hash. The product wraps at 32 bits as the hash needs. An empty
    // file leaves the start value, giving AREAS-811C9DC5.TXT.
    hash = (hash ^ static_cast<uint8_t>(c)) * kFnvPrime;
  }
  return "AREAS-" + HexText(hash) + ".TXT";
}

std::string AssignmentFileText(const board::DirectoryTable& directories) {
  // Counted in capitals because FindDirectory compares in capitals: "Utils" and "UTILS" are one
  // name used twice.
  std::map<std::string, int> uses;
  for (const board::DirEntry& directory : directories.Dirs) {
    ++uses[board::UpperCase(directory.DirName)];
  }
  std::string text =
      "# trzint: the areas of the CD in drive " + std::string(1, directories.CdDrive) + ": with " +
      platform::NumberText(directories.DirCount) + " directories.\r\n" +
      "# One DIRECTORY=AREA per line, by name or number; area 0 leaves a directory out.\r\n";
  for (int d = 1; d <= directories.DirCount; ++d) {
    const board::DirEntry& directory = directories.Dir(d);
    // A name is written only if reading it back leads to the same directory. One called "7" would
    // be taken for number 7, one starting with "#" for a note, and a shared name would be refused.
    // Two directories UTILS at 4 and 9 thus become lines starting "4=" and "9=".
    const bool byName =
        !directory.DirName.empty() && uses[board::UpperCase(directory.DirName)] == 1 &&
        !platform::ParseNumber(directory.DirName) &&
        directory.DirName.find('=') == std::string::npos && directory.DirName.front() != kNoteMark;
    text += (byName ? directory.DirName : platform::NumberText(d)) + "=" +
            platform::NumberText(directory.AreaNumber) + "\r\n";
  }
  return text;
}

bool SaveRememberedAreas(std::string_view directoryFile, const board::DirectoryTable& directories,
                         std::string& error) {
  const std::string name = RememberedAreasName(directoryFile);
  if (name.empty()) {
    error = "the areas cannot be remembered: " + std::string(directoryFile) + " cannot be read";
    return false;
  }
  const std::string text = AssignmentFileText(directories);
  int fd = -1;
  bool folderMissing = false;
  int hostError = platform::CreateFile(name, fd, folderMissing);
  size_t written = 0;
  if (hostError == 0) {
    hostError = platform::WriteAt(
        fd, 0, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), written);
    const int closeError = platform::CloseFile(fd);
    // An error of the write goes before one of the close, which may only follow from it.
    if (hostError == 0) hostError = closeError;
  }
  // A write can succeed and still store fewer bytes than asked; with no host error to show, that
  // is reported as a full disk.
  if (hostError != 0 || written != text.size()) {
    error = "the areas cannot be remembered in " + name + ": " +
            (hostError != 0 ? std::string(platform::DosErrorText(
                                  platform::DosErrorFromErrno(hostError, folderMissing)))
                            : std::string("disk full (short write)"));
    return false;
  }
  return true;
}

bool OfferRememberedAreas(std::string_view directoryFile, uint16_t areaCount,
                          board::DirectoryTable& directories) {
  const std::string name = RememberedAreasName(directoryFile);
  if (name.empty() || !platform::PlainFileExists(name)) return false;
  std::vector<AreaAssignment> assignments;
  std::string error;
  // The whole file is read before anything is applied, so one malformed line leaves `directories`
  // untouched.
  if (!ReadAssignmentFile(name, assignments, error)) return false;
  // Each assignment is applied by itself, since ApplyAssignments stops at the first that does not
  // fit. `passed` is new each time, as an old message in it would count as a failure.
  for (const AreaAssignment& assignment : assignments) {
    std::string passed;
    (void)ApplyAssignments({assignment}, areaCount, directories, passed);
  }
  return true;
}

}  // namespace importer
