/*
 * Turns a DOS-style name into a host path by walking its components from left to right, trying the
 * exact spelling before a search that ignores letter case. Drive letters are looked up in the
 * environment on each call, so a changed mapping counts from the next name on. A name on an
 * unmapped drive fails at once and leaves its message in state shared by the whole process, from
 * which TakeUnmappedDriveNotice hands out a single message.
 */
#include "platform/dos_names.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

std::string pendingNotice;
bool noticeGiven = false;

// lstat does not follow links, so a link whose target is gone still counts as existing and keeps
// its spelling.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// stat follows links, so a link to a folder passes as a folder on the way.
bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Finds `component` in `folder` ignoring letter case; returns the name as stored, or empty.
std::string FindIgnoringCase(const std::string& folder, const std::string& component) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return {};
  std::string found;
  while (dirent* entry = readdir(dir)) {
    // The first match in directory order wins; when stored names differ only in case, that order
    // decides.
    if (strcasecmp(entry->d_name, component.c_str()) == 0) {
      found = entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

std::string Join(const std::string& base, const std::string& component) {
  if (base.empty()) return component;
  if (base.back() == '/') return base + component;
  return base + "/" + component;
}

}  // namespace

ResolvedName ResolveName(std::string_view dosName) {
  ResolvedName result;
  if (dosName.empty()) {
    // DOS finds nothing under an empty name; the host would take it for the current folder.
    result.Error = ENOENT;
    return result;
  }
  std::string name(dosName);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  std::string base;
  size_t start = 0;
  // The casts matter: isalpha and toupper are undefined for negative char values, which bytes
  // above 7Fh can be.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    const std::string variable = std::string("TRZINT_DRIVE_") + drive;
    const char* mapped = std::getenv(variable.c_str());
    if (mapped == nullptr || *mapped == '\0') {
      if (!noticeGiven && pendingNotice.empty()) pendingNotice = DriveNotMappedText(dosName) + ".";
      result.Error = ENOENT;
      result.FolderMissing = true;
      return result;
    }
    base = mapped;
    // "C:X" and "C:\X" give the same path, since both start at the mapped folder.
    start = 2;
    if (base.empty()) base = "/";
  } else if (!name.empty() && name[0] == '/') {
    base = "/";
    start = 1;
  }
  // Split the rest into components.
  std::vector<std::string> components;
  std::string current;
  for (size_t i = start; i < name.size(); ++i) {
    if (name[i] == '/') {
      // Empty parts are dropped, so "..\DB\" gives just ".." and "DB".
      if (!current.empty()) components.push_back(current);
      current.clear();
    } else {
      current += name[i];
    }
  }
  if (!current.empty()) components.push_back(current);

  std::string path = base;
  for (size_t i = 0; i < components.size(); ++i) {
    const std::string& component = components[i];
    std::string candidate = Join(path, component);
    if (component != "." && component != ".." && !Exists(candidate)) {
      const std::string stored = FindIgnoringCase(path, component);
      if (!stored.empty()) candidate = Join(path, stored);
    }
    path = candidate;
    // The last component is not checked, so a missing file in an existing folder leaves the flag
    // false. Error stays 0 even when a folder is missing; the host call made with the path then
    // fails.
    if (i + 1 < components.size() && !IsFolder(path)) result.FolderMissing = true;
  }
  if (path.empty()) path = ".";
  result.HostPath = path;
  return result;
}

std::string DriveNotMappedText(std::string_view dosName) {
  if (dosName.size() < 2 || dosName[1] != ':' ||
      !std::isalpha(static_cast<unsigned char>(dosName[0]))) {
    return {};
  }
  const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(dosName[0])));
  const std::string variable = std::string("TRZINT_DRIVE_") + drive;
  const char* mapped = std::getenv(variable.c_str());
  if (mapped != nullptr && *mapped != '\0') return {};
  return std::string("Drive ") + drive + ": is not mapped to a folder; set " + variable +
         " to the folder that stands for it";
}

std::string TakeUnmappedDriveNotice() {
  if (noticeGiven) return {};
  std::string notice = pendingNotice;
  // Set only when a message is really handed out, so asking early does not use up the one notice.
  if (!notice.empty()) noticeGiven = true;
  pendingNotice.clear();
  return notice;
}

}  // namespace platform
