#include "platform/new_file_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <utility>

#include "platform/dos_names.h"
#include "platform/host_file.h"

namespace platform {
namespace {

// The letter case the board's names ignore: ASCII letters, as the name lookup compares them.
std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

bool HasSmallLetter(std::string_view name) {
  for (char c : name) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

std::string Capitals(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

}  // namespace

int NewFileFolder::Open(std::string_view dosFolder, bool& folderMissing) {
  open_ = false;
  foldedNames_.clear();
  const ResolvedName resolved = ResolveName(dosFolder.empty() ? std::string_view(".") : dosFolder);
  folderMissing = resolved.FolderMissing;
  if (resolved.Error != 0) return resolved.Error;
  DIR* dir = opendir(resolved.HostPath.c_str());
  if (dir == nullptr) {
    const int error = errno;
    // The folder itself is missing: for DOS that is "path not found".
    if (error == ENOENT) folderMissing = true;
    return error;
  }
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    if (HasSmallLetter(entry->d_name)) foldedNames_.insert(Folded(entry->d_name));
  }
  const int error = errno;
  closedir(dir);
  if (error != 0) {
    foldedNames_.clear();
    return error;
  }
  hostFolder_ = resolved.HostPath;
  if (hostFolder_.back() != '/') hostFolder_ += '/';
  open_ = true;
  return 0;
}

int NewFileFolder::CreateEmpty(std::string_view name, bool& existed) {
  existed = false;
  std::string folded = Folded(name);
  if (foldedNames_.contains(folded)) {
    existed = true;
    return 0;
  }
  const bool smallLetters = HasSmallLetter(name);
  struct stat info;
  if (smallLetters && ::lstat((hostFolder_ + Capitals(name)).c_str(), &info) == 0) {
    existed = true;  // the same name in capitals
    return 0;
  }
  ++CallCounts().Opens;
  const std::string path = hostFolder_ + std::string(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  int error = 0;
  if (fd < 0) {
    error = errno;
    if (error != EEXIST) return error;
    existed = true;
    error = 0;
  } else if (::close(fd) != 0) {
    error = errno;  // the file is there all the same
  }
  // A name in capitals is found again by the exclusive create; only others need remembering.
  if (smallLetters) foldedNames_.insert(std::move(folded));
  return error;
}

}  // namespace platform
