// DOS-style names on a Linux file system.
//
// Names arrive as the board stores them ("C:\TR3\DB\ALLFILES.DAT", "AREA01\GAME.ZIP", "..\DB\").
// ResolveName turns one into a host path at the moment a file service is called:
//   - backslash and slash both separate components;
//   - a leading drive letter "X:" maps to the folder named by the variable TRZINT_DRIVE_X; an unmapped
//     drive is "path not found" and is remembered for one plain-words notice (UnmappedDriveNotice);
//   - a name without a drive is relative to the current folder; an absolute POSIX path stays as it is;
//   - each component that does not exist as spelled is looked up case-insensitively in its folder;
//     a component that matches nothing is kept as spelled, so new files are created as spelled.
// Names are never cut: a cut host name would open another file.
#pragma once
#include <string>
#include <string_view>

namespace platform {

struct ResolvedName {
  std::string HostPath;
  int Error = 0;               // errno-style; 0 when the name could be mapped
  bool FolderMissing = false;  // a folder on the way does not exist (DOS "path not found")
};

ResolvedName ResolveName(std::string_view dosName);

// The message for the first drive letter that was asked for and is not mapped, once; empty after
// it was taken or when every drive asked for was mapped.
std::string TakeUnmappedDriveNotice();

// The words that tell that the drive letter leading `dosName` is not mapped to a folder, with the
// variable to set; empty when the name has no drive letter or its drive is mapped.
std::string DriveNotMappedText(std::string_view dosName);

}  // namespace platform
