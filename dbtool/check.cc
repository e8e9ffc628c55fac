#include "dbtool/check.h"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>
#include <vector>

#include "board/database.h"
#include "board/keys.h"
#include "dbtool/output.h"
#include "dbtool/read.h"
#include "engine/byte_order.h"
#include "engine/dos_file.h"
#include "engine/engine.h"
#include "engine/lock/dialog.h"
#include "engine/lock/journal.h"
#include "engine/lock/journal_scan.h"
#include "engine/lock/lock_driver.h"
#include "engine/status.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "platform/text.h"

namespace dbtool {
namespace {

using engine::KeyString;

constexpr int32_t kSignalTestEvery = 1024;

// The length of a file, or -1 when it is missing or cannot be opened; `refused` tells an open
// that another program's share lock refused.
int64_t FileLength(const std::string& name, bool& refused) {
  engine::DosFile file;
  engine::AssignDosName(file, name);
  int64_t length = -1;
  refused = false;
  if (engine::FileExists(name)) {
    if (engine::DosOpen(file, engine::NetworkActive() != 0)) {
      length = engine::DosFileLength(file);
      engine::DosClose(file);
    } else {
      refused = engine::SharingRefused();
    }
  }
  engine::ClearStatus();
  return length;
}

// This station's slot lock on the dialog file for the length of the check: no writer can hold
// the table lock meanwhile. Closing the dialog file releases it too.
class SlotReadLock {
 public:
  SlotReadLock() = default;
  SlotReadLock(const SlotReadLock&) = delete;
  SlotReadLock& operator=(const SlotReadLock&) = delete;
  ~SlotReadLock() {
    if (held_) engine::lock::UnlockStationSlot(dialog_, kSlotSize);
    if (dialog_.Handle >= 0) engine::DosClose(dialog_);
    engine::ClearStatus();
  }

  // The dialog file, open while the lock is held (not open when there is none).
  engine::DosFile& Dialog() { return dialog_; }

  // True when the lock is held, or when there is no dialog file to lock. On a network the
  // station's share lock is held with it, as every open of a station holds it.
  bool Take(const std::string& spec, const std::string& dialogName, std::string& error,
            bool& busy) {
    if (!engine::FileExists(dialogName)) {
      engine::ClearStatus();
      return true;
    }
    engine::AssignDosName(dialog_, dialogName);
    engine::ForgetRefusedOpen();
    const bool opened =
        engine::DosOpen(dialog_, engine::NetworkActive() != 0) &&
        (engine::StationLimit == 0 || engine::HoldStationShareLock(dialog_, engine::StationNumber));
    if (!opened) {
      const ReadFailure failure = OpenFailure(spec);
      busy = failure.Busy;
      error = failure.Text;
      return false;
    }
    for (int attempt = 1; attempt <= board::kLockAttempts; ++attempt) {
      if (attempt > 1) platform::SleepMilliseconds(board::RetryPauseMs(attempt));
      if (engine::lock::LockStationSlot(dialog_, kSlotSize)) {
        held_ = true;
        return true;
      }
    }
    error = "another station keeps the database locked (its slot lock stays refused)";
    busy = true;
    return false;
  }

 private:
  static constexpr int16_t kSlotSize = engine::lock::SlotSizeFor(board::kFileKeyCount);

  engine::DosFile dialog_;
  bool held_ = false;
};

struct KeyedEntry {
  KeyString Bytes;
  int32_t Record = 0;
  int32_t Page = 0;
  int16_t Entry = 0;
};

bool EntryBefore(const KeyedEntry& a, const KeyedEntry& b) {
  if (a.Bytes.View() != b.Bytes.View()) return a.Bytes.View() < b.Bytes.View();
  return a.Record < b.Record;
}

bool SameEntry(const KeyedEntry& a, const KeyedEntry& b) {
  return a.Bytes == b.Bytes && a.Record == b.Record;
}

class Checker {
 public:
  Checker(const std::string& spec, const DbCheckOptions& options, DbCheckReport& report)
      : names_(engine::NameKeyedFile(spec)), spec_(spec), options_(options), report_(report) {}

  void Run() {
    SlotReadLock slotLock;
    if (!slotLock.Take(spec_, names_.Dialog, report_.Error, report_.Busy)) return;
    bool refused = false, indexRefused = false;
    const int64_t dialogLength = engine::DosFileLength(slotLock.Dialog());
    engine::ClearStatus();
    report_.Sizes = {FileLength(names_.Data, refused), FileLength(names_.Index, indexRefused),
                     dialogLength};
    if (refused || indexRefused) {
      engine::LastDosError = engine::kDosSharingViolation;
      engine::Fail(engine::kDosError);
      report_.Error = board::InUseText(spec_);
      report_.Busy = true;
      engine::ClearStatus();
      return;
    }
    engine::AssignDosName(data_, names_.Data);
    engine::ClearStatus();
    engine::ForgetRefusedOpen();
    if (!engine::DosOpen(data_, engine::NetworkActive() != 0)) {
      report_.Error = OpenFailure(spec_).Text;
      engine::ClearStatus();
      return;
    }
    report_.Readable = true;
    const bool scanned = ScanStoredRecords(data_, report_.Records);
    if (scanned && options_.CrossCheck) GatherExpected();
    if (!report_.Interrupted) CheckStructure(scanned && options_.CrossCheck);
    if (scanned && report_.Records.ModifiedByte) {
      Add({DbFile::kData, 0, 0, 0, 0, engine::kIndexOpenFailedOrModified,
           "the modified byte is set: a change was cut off before it was finished, and every "
           "open refuses the database; rebuild puts the index back in order and clears it"});
    }
    CheckDialog(slotLock.Dialog());
    SortProblems();
    engine::DosClose(data_);
    engine::ClearStatus();
  }

 private:
  void Add(DbProblem problem) { report_.Problems.push_back(std::move(problem)); }

  // The data file first (its header, then record by record), the index file as a whole, then key
  // by key and page by page, the dialog file last; problems at one place keep their order.
  void SortProblems() {
    const auto order = [](const DbProblem& p) {
      return std::make_tuple(p.File == DbFile::kData    ? 0
                             : p.File == DbFile::kIndex ? 1
                                                        : 2,
                             p.Record, p.Key, p.Page, p.Entry);
    };
    std::stable_sort(report_.Problems.begin(), report_.Problems.end(),
                     [&](const DbProblem& a, const DbProblem& b) { return order(a) < order(b); });
  }

  void GatherExpected() {
    const StoredRecordScan& scan = report_.Records;
    expected_.assign(board::kFileKeyCount + 1, {});
    headNames_.reserve(scan.Heads.size());
    int32_t handled = 0;
    board::FileRecord record;
    for (const int32_t number : scan.Heads) {
      if (++handled % kSignalTestEvery == 0 && platform::PendingSignal() != 0) {
        report_.Interrupted = true;
        return;
      }
      size_t length = 0;
      if (!ReadStoredRecord(data_, scan, number, record, length)) {
        Add({DbFile::kData, 0, 0, 0, number, engine::EngineError,
             "the record cannot be read: its sections are damaged"});
        // Its entries cannot be judged: they are neither missing nor stray.
        headNames_.emplace_back(std::nullopt);
        continue;
      }
      headNames_.emplace_back(record.FileName());
      if (length < board::kFixedPartBytes) {
        Add({DbFile::kData, 0, 0, 0, number, engine::kShortRead,
             "the record holds " + platform::NumberText(static_cast<int64_t>(length)) +
                 " bytes, fewer than the " + platform::NumberText(board::kFixedPartBytes) +
                 " of a file record"});
      }
      for (std::string& text : FieldDamage(record, length)) {
        Add({DbFile::kData, 0, 0, 0, number, engine::kDamagedStructure, std::move(text)});
      }
      for (const ExpectedEntry& entry : EntriesFor(record)) {
        expected_[static_cast<size_t>(entry.Key)].push_back({entry.Bytes, number, 0, 0});
      }
    }
    for (std::vector<KeyedEntry>& entries : expected_) {
      std::sort(entries.begin(), entries.end(), EntryBefore);
    }
  }

  void CheckStructure(bool crossCheck) {
    engine::CheckOptions options;
    if (crossCheck) {
      options.EntryAt = [this](int16_t key, int32_t page, int16_t entry, std::string_view bytes,
                               int32_t record) {
        if (key != currentKey_) FinishKey();
        currentKey_ = key;
        found_.push_back({KeyString::From(bytes), record, page, entry});
      };
    }
    report_.Structure = engine::CheckKeyedFile(spec_, options);
    for (const engine::CheckProblem& p : report_.Structure.Problems) {
      if (p.InIndexFile) {
        Add({DbFile::kIndex, p.Key, p.Page, p.Entry, 0, p.Code, p.Text});
      } else {
        Add({DbFile::kData, 0, 0, 0, p.Page, p.Code, p.Text});
      }
    }
    if (!crossCheck) return;
    FinishKey();
    for (int16_t key = 1; key <= board::kFileKeyCount; ++key) {
      if (!finished_[static_cast<size_t>(key)]) {
        currentKey_ = key;
        FinishKey();
      }
    }
  }

  // Compares the entries found in key `currentKey_` with those the stored records call for.
  void FinishKey() {
    const int16_t key = currentKey_;
    if (key < 1 || key > board::kFileKeyCount || finished_[static_cast<size_t>(key)]) {
      found_.clear();
      return;
    }
    finished_[static_cast<size_t>(key)] = true;
    std::sort(found_.begin(), found_.end(), EntryBefore);
    const std::vector<KeyedEntry>& wanted = expected_[static_cast<size_t>(key)];
    size_t i = 0, j = 0;
    const KeyedEntry* previous = nullptr;
    while (i < found_.size() || j < wanted.size()) {
      if (j == wanted.size() || (i < found_.size() && EntryBefore(found_[i], wanted[j]))) {
        // The engine's check already reports an entry twice over and a reference to a record
        // that is free or out of range.
        if (previous == nullptr || !SameEntry(*previous, found_[i])) StrayEntry(key, found_[i]);
        previous = &found_[i++];
      } else if (i == found_.size() || EntryBefore(wanted[j], found_[i])) {
        MissingEntry(key, wanted[j++]);
      } else {
        previous = &found_[i++];
        ++j;
      }
    }
    found_.clear();
  }

  // The position of stored record `record` in the heads, or nothing when it is not one.
  std::optional<size_t> HeadIndex(int32_t record) const {
    const std::vector<int32_t>& heads = report_.Records.Heads;
    const auto at = std::lower_bound(heads.begin(), heads.end(), record);
    if (at == heads.end() || *at != record) return std::nullopt;
    return static_cast<size_t>(at - heads.begin());
  }

  void StrayEntry(int16_t key, const KeyedEntry& entry) {
    const StoredRecordScan& scan = report_.Records;
    const int32_t record = entry.Record;
    if (record < 1 || record > scan.Allocated ||
        (static_cast<size_t>(record) < scan.Free.size() &&
         scan.Free[static_cast<size_t>(record)])) {
      return;
    }
    std::string text;
    if (const std::optional<size_t> head = HeadIndex(record)) {
      const std::optional<std::string>& name = headNames_[*head];
      if (!name) return;
      text = "the entry points at record " + platform::NumberText(record) + " (" + Utf8Text(*name) +
             "), whose fields do not give this key";
    } else if (static_cast<size_t>(record) < scan.Free.size()) {
      text = "the entry points at record " + platform::NumberText(record) +
             ", a tail section of another record, not a stored file";
    } else {
      text = "the entry points at record " + platform::NumberText(record) +
             ", beyond the end of the data file";
    }
    Add({DbFile::kIndex, key, entry.Page, entry.Entry, 0, engine::kDamagedStructure, text});
  }

  void MissingEntry(int16_t key, const KeyedEntry& entry) {
    // Only read records call for entries, so the record is a head with a name.
    std::string text = "the record";
    if (const std::optional<size_t> head = HeadIndex(entry.Record); head && headNames_[*head]) {
      text += " (" + Utf8Text(*headNames_[*head]) + ")";
    }
    text += " has no key " + platform::NumberText(key) + " entry";
    if (key == board::kKeywordKeyNumber) text += " for one of its keywords";
    Add({DbFile::kData, 0, 0, 0, entry.Record, engine::kKeyNotFound, text});
  }

  // A dialog file that is not in normal form holds a journal: one that a replay takes to its end
  // is rolled back by the next open; one it refuses is a dead end for every station, until the
  // tool writes the normal form back.
  void JudgeJournal(engine::DosFile& dialog, int64_t length) {
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (!engine::ReadAt(dialog, 0, bytes)) {
      engine::ClearStatus();
      Add({DbFile::kDialog, 0, 0, 0, 0, engine::kDosError, "the dialog file cannot be read"});
      return;
    }
    const int32_t recordLength = report_.Records.RecordLength != 0 ? report_.Records.RecordLength
                                                                   : board::kDatabaseRecordLength;
    const engine::lock::JournalScan scan =
        engine::lock::ScanJournal(bytes, recordLength, board::kFileKeys);
    if (scan.Replayable) {
      Add({DbFile::kDialog, 0, 0, 0, 0, engine::kDamagedStructure,
           "the dialog file holds the undo journal of a change that was cut off; the next "
           "open rolls the data and index files back with it"});
      return;
    }
    Add({DbFile::kDialog, 0, 0, 0, 0, engine::kDamagedStructure,
         "the dialog file is damaged: at offset " + platform::NumberText(scan.DamageOffset) + " " +
             scan.Damage +
             "; no open and no lock of any station gets past it (error 10180) until "
             "`trzint-db reset-dialog` writes the dialog file back in normal form"});
  }

  // `dialog` is the dialog file held open under the slot lock (not open when there is none).
  void CheckDialog(engine::DosFile& dialog) {
    const int64_t length = report_.Sizes.Dialog;
    if (length < 0) {
      report_.Notes.push_back("there is no dialog file: no station has the database open");
      return;
    }
    bool normal = false;
    const bool read =
        length < engine::lock::kSignatureBytes || engine::lock::ReadNormalForm(dialog, normal);
    engine::ClearStatus();
    if (!read) {
      Add({DbFile::kDialog, 0, 0, 0, 0, engine::kDosError, "the dialog file cannot be read"});
      return;
    }
    if (length == engine::lock::kEmptyJournalBytes) {
      // The one byte is what every open writes first, and what a journaled station leaves
      // between two changes: on a board that journals nothing only a program stopped while it
      // had the database open leaves it.
      if (options_.Journaled && !report_.Records.ModifiedByte) {
        report_.Notes.push_back(
            "the dialog file holds an empty journal: a journaled station stopped between two "
            "changes; the next open puts it back into normal form");
      } else {
        report_.Notes.push_back(
            std::string("the dialog file holds the single byte that an open writes first: a "
                        "program was stopped while it had the database open (a `trzint-db "
                        "rebuild` or `reset-dialog` that was cut off, or a station killed at its "
                        "work); the byte is no damage, the next open puts the dialog file back "
                        "into normal form") +
            (report_.Records.ModifiedByte
                 ? "; the modified byte is set, so run `trzint-db rebuild` (it can simply be run "
                   "again) before any station opens the database"
                 : ""));
      }
      return;
    }
    report_.DialogNormalForm = normal;
    if (!report_.DialogNormalForm) {
      if (length < engine::lock::kSignatureBytes) {
        Add({DbFile::kDialog, 0, 0, 0, 0, engine::kDamagedStructure,
             "the dialog file has " + platform::NumberText(length) +
                 " bytes, neither a journal nor normal form"});
        return;
      }
      JudgeJournal(dialog, length);
      return;
    }
    const int16_t stationLimit = engine::lock::StationLimitFor(options_.NetworkType);
    const int32_t stations = stationLimit + 1;
    const int64_t needed =
        engine::lock::kTableOffset +
        static_cast<int64_t>(engine::lock::TableLengthFor(board::kFileKeyCount, stationLimit));
    if (length < needed) {
      Add({DbFile::kDialog, 0, 0, 0, 0, engine::kShortRead,
           "the dialog file has " + platform::NumberText(length) + " bytes; the slot table of " +
               platform::NumberText(stations) + (stations == 1 ? " station" : " stations") +
               " needs " + platform::NumberText(needed)});
    }
  }

  const engine::KeyedFileNames names_;
  const std::string spec_;
  const DbCheckOptions& options_;
  DbCheckReport& report_;
  engine::DosFile data_;
  std::vector<std::vector<KeyedEntry>> expected_;
  // By position in report_.Records.Heads; nothing for a record that cannot be read.
  std::vector<std::optional<std::string>> headNames_;
  std::vector<KeyedEntry> found_;  // of currentKey_
  int16_t currentKey_ = 0;
  std::array<bool, board::kFileKeyCount + 1> finished_{};
};

}  // namespace

std::string PlaceText(const DbProblem& problem) {
  switch (problem.File) {
    case DbFile::kIndex:
      if (problem.Key == 0) return "index file";
      if (problem.Page == 0) return "index key " + platform::NumberText(problem.Key) + " header";
      if (problem.Entry == 0) {
        return "index key " + platform::NumberText(problem.Key) + " page " +
               platform::NumberText(problem.Page);
      }
      return "index key " + platform::NumberText(problem.Key) + " page " +
             platform::NumberText(problem.Page) + " entry " + platform::NumberText(problem.Entry);
    case DbFile::kData:
      return problem.Record == 0 ? "data header"
                                 : "data record " + platform::NumberText(problem.Record);
    case DbFile::kDialog:
      return "dialog file";
  }
  return "";
}

DbCheckReport CheckDatabase(const std::string& spec, const DbCheckOptions& options) {
  DbCheckReport report;
  Checker(spec, options, report).Run();
  return report;
}

}  // namespace dbtool
