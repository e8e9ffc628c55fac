// What other programs hold locked on the database's files right now: every byte range of the
// data, index and dialog file that an open other than the tool's own holds, found with the
// kernel's lock query, which takes no lock (platform::FindHeldRanges), so that no station is ever
// kept out by the look. Each range is named by what it is in the lock protocol (the gate, the
// table lock, a station's slot), a share lock of ours (a station number, a single-user open) or
// the byte a DOS emulator keeps a share mode on; any other range is "another program's lock".
//
// A board node holds its locks for a look-up or a change only for moments, so one look seldom
// meets one: the look can be repeated for some seconds, and each range is told with the number of
// looks that met it. A node that shows up there meets our locks; one that never shows up while it
// is busy takes no lock that we can see.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace dbtool {

struct HeldLock {
  std::string File;  // ALLFILES.DAT, ALLFILES.IX or ALLFILES.DIA
  int64_t Offset = 0;
  int64_t Length = 0;  // 0: to the end of every file
  bool Write = true;
  int Pid = 0;  // the holder of a classic record lock; 0 for an open-file-description lock
  std::string Meaning;
  int64_t Seen = 0;  // in how many looks
};

struct LockReport {
  bool Done = false;
  std::string Error;  // why the files could not be looked at
  int64_t Looks = 0;
  std::vector<std::string> Files;  // the files looked at
  std::vector<HeldLock> Held;      // by file, then offset
};

// What `range` of the dialog file (or, for `dialog` false, of the data or index file) is.
std::string LockMeaning(bool dialog, int64_t offset, int64_t length);

// Looks at the files of the database `spec` once, or again and again for `milliseconds`.
LockReport FindHeldLocks(const std::string& spec, int milliseconds);

void WriteLockReport(std::ostream& out, bool json, std::string_view database,
                     const LockReport& report);

}  // namespace dbtool
