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

// Makes the empty file `path`, exclusively and following no link: an existing name of any kind,
// a link too, gives EEXIST. The name is made without opening it (a new regular file, as an
// exclusive create makes it, in one host call instead of an open and a close); a file system that
// makes no files that way gets the exclusive create. `made`: the file is there now, made here
// (also when its close then failed).
int CreateExclusive(const std::string& path, bool& made) {
  made = false;
  if (::mknod(path.c_str(), S_IFREG | 0666, 0) == 0) {
    made = true;
    return 0;
  }
  const int error = errno;
  if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS && error != EINVAL) return error;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  made = true;
  return ::close(fd) == 0 ? 0 : errno;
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
  bool made = false;
  int error = CreateExclusive(path, made);
  if (error == EEXIST) {
    existed = true;
    error = 0;
  } else if (!made) {
    return error;
  }
  // A name in capitals is found again by the exclusive create; only others need remembering.
  if (smallLetters) foldedNames_.insert(std::move(folded));
  return error;
}

}  // namespace platform
