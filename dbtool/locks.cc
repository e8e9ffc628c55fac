/*
 * Finds the locks held on the files of a database and puts in words what each one means.
 * FindHeldLocks opens the files once, asks for their held ranges look after look until the time is
 * up, and tallies equal ranges in a sorted map. LockMeaning then classes each range by its file,
 * offset and length alone, without asking who holds it. WriteLockReport prints the finished report
 * as JSON or as plain text.
 */
#include "dbtool/locks.h"

#include <cerrno>
#include <map>
#include <tuple>

#include "board/keys.h"
#include "dbtool/output.h"
#include "engine/dos_file.h"
#include "engine/lock/dialog.h"
#include "engine/state.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/host_file.h"
#include "platform/runtime.h"
#include "platform/text.h"

namespace dbtool {
namespace {

constexpr int64_t kFourGiB = int64_t{1} << 32;
constexpr int kPauseBetweenLooksMs = 1;
// The size of one station's slot follows from the number of keys, so the slot arithmetic below
// fits only a dialog file laid out for that same key count.
constexpr int16_t kSlotBytes = engine::lock::SlotSizeFor(board::kFileKeyCount);

// The name of a database file as the listing shows it: its last component.
std::string ShortName(const std::string& name) {
  const size_t at = name.find_last_of("\\/");
  return at == std::string::npos ? name : name.substr(at + 1);
}

// A length of 0 stands for a range without an end; otherwise the last byte is included, so offset
// 10 with length 4 gives "bytes 10-13".
std::string ByteText(int64_t offset, int64_t length) {
  if (length == 0) return "from " + std::to_string(offset) + " to the end";
  if (length == 1) return "byte " + std::to_string(offset);
  return "bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1);
}

using RangeKey =
    std::tuple<size_t, int64_t, int64_t, bool, int>;  // file, offset, length, kind, pid

}  // namespace

// The first test that fits wins, so the order matters: the share bytes come before the catch-all
// for high offsets, and the exact gate and table ranges before the slots.
std::string LockMeaning(bool dialog, int64_t offset, int64_t length) {
  const int64_t slotBase = engine::lock::kTableOffset;
  if (length == 1 && offset == engine::kCompatibilityShareByte) {
    return "the file is open for single-user work (a share lock of trzint or trzint-db)";
  }
  if (dialog && length == 1 && offset > engine::kStationShareBase &&
      offset <= engine::kStationShareBase + engine::kHighestStation) {
    return "station " + std::to_string(offset - engine::kStationShareBase) +
           " has the database open (a share lock of trzint or trzint-db)";
  }
  if (offset >= kFourGiB) {
    return "beyond every offset a DOS program can lock: a DOS emulator's share mode, or another "
           "program's lock";
  }
  if (dialog && offset == engine::lock::kGateOffset && length == engine::lock::kGateLength) {
    return "the gate lock: a station is changing the database";
  }
  // Starts at the same offset as slot 0, so only the length tells them apart: exactly one slot is
  // left for the test below.
  if (dialog && offset == slotBase && length > kSlotBytes) {
    return "the table lock: a station is changing the database";
  }
  // The remainder test turns away ranges that do not begin on a slot boundary. A range two slot
  // sizes past the base is station 2; the highest station is included.
  if (dialog && length == kSlotBytes && offset >= slotBase &&
      offset <= slotBase + int64_t{kSlotBytes} * engine::kHighestStation &&
      (offset - slotBase) % kSlotBytes == 0) {
    const int64_t station = (offset - slotBase) / kSlotBytes;
    if (station == 0) {
      return "the slot lock of the station without network, or the table lock of a single-user "
             "database: a look-up or a change";
    }
    return "the slot lock of station " + std::to_string(station) + ": a look-up";
  }
  return "another program's lock";
}

LockReport FindHeldLocks(const std::string& spec, int milliseconds) {
  LockReport report;
  const engine::KeyedFileNames names = engine::NameKeyedFile(spec);
  // The dialog file must stay last: it alone may be skipped, and so the positions in handles,
  // dialog and report.Files still agree with those in this array.
  const std::string files[] = {names.Data, names.Index, names.Dialog};
  std::vector<int> handles;
  std::vector<bool> dialog;
  for (const std::string& name : files) {
    int fd = -1;
    bool folderMissing = false;
    // Read-only: a look needs no write access, and takes no lock.
    const int error = platform::OpenFile(name, platform::OpenMode::kReadOnly, fd, folderMissing);
    // A dialog file that is not there has no locks (a single-user database that nobody has open).
    if (error == ENOENT && &name == &files[2] && !handles.empty()) continue;
    // A missing data or index file ends up here too; the handles opened so far are closed before
    // returning.
    if (error != 0) {
      for (const int handle : handles) platform::CloseFile(handle);
      report.Error = name + " cannot be opened: " + platform::HostErrorText(error);
      return report;
    }
    handles.push_back(fd);
    dialog.push_back(&name == &files[2]);
    report.Files.push_back(ShortName(name));
  }
  // Counts in how many looks a range turned up. The key order also sorts the report by file, then
  // offset, length, kind (shared first) and process.
  std::map<RangeKey, int64_t> seen;
  // Widened before multiplying, since from 2,147,484 milliseconds on the product would overflow a
  // 32-bit int.
  const int64_t until = platform::MonotonicMicroseconds() + int64_t{milliseconds} * 1000;
  std::vector<platform::HeldRange> held;
  // The test stands at the end, so even a time of 0 gives one look. A lock taken and released
  // between two looks goes unnoticed.
  do {
    for (size_t file = 0; file < handles.size(); ++file) {
      if (const int error = platform::FindHeldRanges(handles[file], 0, 0, held); error != 0) {
        report.Error =
            files[file] + ": the locks cannot be asked for: " + platform::HostErrorText(error);
        // Leaves only the loop over the files; the test of report.Error below ends the looking.
        // What was found until then is still listed, but Done is false.
        break;
      }
      for (const platform::HeldRange& range : held) {
        ++seen[RangeKey{file, range.Offset, range.Length, range.Write, range.Pid}];
      }
    }
    ++report.Looks;
    // A signal ends the looking early without making it a failure: the looks already made are
    // reported as usual.
    if (!report.Error.empty() || platform::PendingSignal() != 0) break;
    if (platform::MonotonicMicroseconds() < until)
      platform::SleepMilliseconds(kPauseBetweenLooksMs);
  } while (platform::MonotonicMicroseconds() < until);
  for (const int handle : handles) platform::CloseFile(handle);
  for (const auto& [key, count] : seen) {
    const auto& [file, offset, length, write, pid] = key;
    report.Held.push_back({report.Files[file], offset, length, write, pid,
                           LockMeaning(dialog[file], offset, length), count});
  }
  report.Done = report.Error.empty();
  return report;
}

// Neither form prints report.Error, so a caller has to look at Done before taking an empty list to
// mean that there are no locks.
void WriteLockReport(std::ostream& out, bool json, std::string_view database,
                     const LockReport& report) {
  if (json) {
    out << "{\"command\":\"locks\",\"database\":" << JsonText(database)
        << ",\"looks\":" << report.Looks << ",\"locks\":[";
    for (size_t i = 0; i < report.Held.size(); ++i) {
      const HeldLock& lock = report.Held[i];
      out << (i > 0 ? "," : "") << "{\"file\":" << JsonText(lock.File)
          << ",\"offset\":" << lock.Offset << ",\"length\":" << lock.Length
          << ",\"kind\":" << (lock.Write ? "\"write\"" : "\"read\"") << ",\"pid\":" << lock.Pid
          << ",\"meaning\":" << JsonText(lock.Meaning) << ",\"seen\":" << lock.Seen << "}";
    }
    out << "]}\n";
    return;
  }
  std::string looks = report.Looks == 1 ? "one look" : std::to_string(report.Looks) + " looks";
  if (report.Held.empty()) {
    std::string files;
    for (const std::string& file : report.Files) files += (files.empty() ? "" : ", ") + file;
    out << "No other program holds a lock on " << database << " (" << files << "; " << looks
        << ").\n";
    return;
  }
  out << "Locks that other programs hold on " << database << " (" << looks << "):\n";
  for (const HeldLock& lock : report.Held) {
    out << "  " << lock.File << " " << ByteText(lock.Offset, lock.Length) << ", "
        << (lock.Write ? "exclusive" : "shared");
    // The text names a process only when the id is positive, whereas the JSON gives the number as
    // it is.
    if (lock.Pid > 0) out << ", a record lock of process " << lock.Pid;
    if (report.Looks > 1) out << ", in " << lock.Seen << " of " << report.Looks << " looks";
    out << ": " << lock.Meaning << "\n";
  }
}

}  // namespace dbtool
