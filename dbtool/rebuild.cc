#include "dbtool/rebuild.h"

#include <algorithm>
#include <functional>

#include "board/database.h"
#include "dbtool/read.h"
#include "dbtool/records.h"
#include "engine/byte_order.h"
#include "engine/dos_file.h"
#include "engine/insert.h"
#include "engine/keyed_file.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/write_lock.h"
#include "engine/records.h"
#include "engine/repair.h"
#include "engine/search.h"
#include "engine/status.h"
#include "platform/runtime.h"
#include "platform/text.h"

namespace dbtool {
namespace {

constexpr int32_t kSignalTestEvery = 256;

std::string CodeText(int16_t code) {
  return "error " + platform::NumberText(code) + ": " + engine::EngineErrorText(code);
}

// The key that already holds one of the record's unique keys, and the record it names; 0 when
// none does.
int16_t TakenUniqueKey(engine::KeyedFile& index, const std::vector<ExpectedEntry>& entries,
                       int32_t& holder) {
  for (const ExpectedEntry& entry : entries) {
    if (board::kFileKeys[static_cast<size_t>(entry.Key - 1)].DuplicatesAllowed) continue;
    engine::LookupKey(index, entry.Key, holder, entry.Bytes.View());
    if (engine::EngineOk) return entry.Key;
  }
  engine::ClearStatus();
  return 0;
}

class Rebuilder {
 public:
  Rebuilder(const std::string& spec, RebuildReport& report, const std::function<void()>& held)
      : spec_(spec), report_(report), held_(held) {
    report_.ScratchSpec = ScratchSpecFor(spec);
  }

  void Run() {
    // A database whose creation was cut off holds nothing that could be indexed: it is made anew,
    // empty, as the importer's next start would make it.
    if (engine::KeyedFileLeftHalfMade(spec_)) {
      MakeAnew();
      return;
    }
    ReadFailure failure;
    if (!OpenForRepair(spec_, database_, engine::DialogRepair::kRollBack, "the rebuild", failure)) {
      report_.Busy = failure.Busy;
      Stop(failure.Text);
      return;
    }
    if (held_) held_();
    if (ReadRecords() && BuildIndex()) ReplaceIndex();
    engine::CloseRepairedFile(database_);
    engine::ClearStatus();
  }

 private:
  void Stop(std::string error) { report_.Error = std::move(error); }

  void MakeAnew() {
    engine::DeleteKeyedFiles(spec_);
    engine::CreateKeyedFile(database_, spec_, board::kDatabaseRecordLength, board::kFileKeyCount,
                            board::kFileKeys);
    if (engine::EngineOk) engine::CloseKeyedFile(database_);
    if (!engine::EngineOk) {
      report_.IndexTouched = true;
      Stop("the database, whose creation had been cut off, cannot be made anew (" +
           CodeText(engine::EngineError) + ")");
      return;
    }
    report_.MadeAnew = true;
    report_.Done = true;
  }

  bool ReadRecords() {
    if (!ScanStoredRecords(database_->DataFile, scan_)) {
      Stop("the data file cannot be read (" + CodeText(engine::EngineError) + ")");
      return false;
    }
    report_.WasModified = scan_.ModifiedByte;
    report_.TailSections = scan_.TailSections;
    report_.FreeRecords = scan_.FreeRecords;
    if (!scan_.ChainDamage.empty()) {
      Stop("the data file itself is damaged: " + scan_.ChainDamage +
           "; the rebuild makes a new index only from a sound data file, and changes no record");
      return false;
    }
    // A header that counts records the file does not hold was written before the records it
    // counts reached the disk (a cut between the two): the records the file holds are taken,
    // and the count follows them when the index is replaced. A record whose sections lead
    // beyond them cannot be read and is left out.
    if (scan_.MissingRecords > 0) {
      report_.MissingRecords = scan_.MissingRecords;
      scan_.Allocated -= scan_.MissingRecords;
      scan_.MissingRecords = 0;
      engine::HeaderDescriptor& data = database_->Descriptor(0);
      data.Allocated = scan_.Allocated;
      data.HeaderDirty = true;
    }
    return true;
  }

  // Every stored record, in record order, into the index of a new keyed file beside.
  bool BuildIndex() {
    engine::CreateKeyedFile(scratch_, report_.ScratchSpec, scan_.RecordLength, board::kFileKeyCount,
                            board::kFileKeys);
    if (engine::EngineOk) engine::LockKeyedFile(*scratch_);
    if (!engine::EngineOk) {
      Stop("the new index cannot be made beside the database as " + report_.ScratchSpec + " (" +
           CodeText(engine::EngineError) + ")");
      DiscardScratch();
      return false;
    }
    int32_t handled = 0;
    board::FileRecord record;
    for (const int32_t number : scan_.Heads) {
      if (++handled % kSignalTestEvery == 0 && platform::PendingSignal() != 0) {
        report_.Interrupted = true;
        Stop("stopped by a signal before the index file was touched");
        DiscardScratch();
        return false;
      }
      if (!AddRecord(number, record)) {
        DiscardScratch();
        return false;
      }
    }
    engine::UnlockKeyedFile(*scratch_);
    if (engine::EngineOk) engine::CloseKeyedFile(scratch_);
    if (!engine::EngineOk) {
      Stop("the new index cannot be written (" + CodeText(engine::EngineError) + ")");
      DiscardScratch();
      return false;
    }
    return true;
  }

  // The sections of stored record `number` that no other record holds: the head, then its tail
  // sections along their links, as far as they lead to live records that are neither another
  // record's head nor taken already. A link that cannot be read ends the walk. The heads are
  // looked up in the scan's sorted list, and the sections taken are marked by record number: a
  // record left out costs neither a copy of the heads nor a look through those taken before.
  void GiveBack(int32_t number) {
    for (int32_t section = number; section >= 1 && section <= scan_.Allocated;) {
      const auto at = static_cast<size_t>(section);
      if (at < scan_.Free.size() && scan_.Free[at]) break;
      if (section != number &&
          std::binary_search(scan_.Heads.begin(), scan_.Heads.end(), section)) {
        break;
      }
      // The rebuild takes only a data file that holds the records its header counts.
      if (taken_.empty()) taken_.assign(static_cast<size_t>(scan_.Allocated) + 1, false);
      if (taken_[at]) break;
      taken_[at] = true;
      leftOut_.push_back(section);
      uint8_t link[4];
      const int64_t linkAt = engine::SectionLinkPosition(section, scan_.RecordLength);
      if (!engine::ReadAt(database_->DataFile, linkAt, link)) break;
      section = engine::LoadInt32(link);
    }
    engine::ClearStatus();
  }

  // Adds the entries of one stored record; false only when the new index itself fails. A record
  // left out is named and goes on the free chain with its sections.
  bool AddRecord(int32_t number, board::FileRecord& record) {
    size_t length = 0;
    if (!ReadStoredRecord(database_->DataFile, scan_, number, record, length)) {
      report_.Unused.push_back(
          {number, "", "its sections cannot be read (" + CodeText(engine::EngineError) + ")"});
      GiveBack(number);
      return true;
    }
    const std::vector<ExpectedEntry> entries = EntriesFor(record);
    int32_t holder = 0;
    if (const int16_t key = TakenUniqueKey(*scratch_, entries, holder); key != 0) {
      report_.Unused.push_back({number, std::string(record.FileName()),
                                "key " + platform::NumberText(key) +
                                    " of its name is held by record " +
                                    platform::NumberText(holder) + " already"});
      GiveBack(number);
      return true;
    }
    for (const ExpectedEntry& entry : entries) {
      engine::InsertKey(*scratch_, entry.Key, number, entry.Bytes.View());
      if (engine::EngineOk) {
        ++report_.Entries[static_cast<size_t>(entry.Key)];
      } else if (engine::EngineError == engine::kDuplicateKey &&
                 entry.Key == board::kKeywordKeyNumber) {
        ++report_.RepeatedKeywords;
      } else {
        Stop("key " + platform::NumberText(entry.Key) + " of record " +
             platform::NumberText(number) + " cannot be added to the new index (" +
             CodeText(engine::EngineError) + ")");
        return false;
      }
    }
    ++report_.Records;
    return true;
  }

  void ReplaceIndex() {
    const engine::KeyedFileNames scratchNames = engine::NameKeyedFile(report_.ScratchSpec);
    report_.IndexTouched = true;
    engine::ReplaceIndexFile(*database_, scratchNames.Index, leftOut_);
    if (!engine::EngineOk) {
      Stop("writing the new index over the old one failed (" + CodeText(engine::EngineError) +
           "); the database stays marked as being changed, and the rebuild can be run again");
    } else {
      report_.Done = true;
      if (engine::DosSeekEnd(database_->IndexFile))
        report_.IndexBytes = database_->IndexFile.Position;
    }
    DiscardScratch();
  }

  // Removes what was built beside the database; its outcome changes nothing of the report.
  void DiscardScratch() {
    engine::Tolerate([&] {
      if (scratch_ != nullptr) {
        if (scratch_->Lock != nullptr && scratch_->Lock->Locked) {
          engine::UnlockKeyedFile(*scratch_);
        }
        engine::CloseKeyedFile(scratch_);
      }
      engine::DeleteKeyedFiles(report_.ScratchSpec);
    });
  }

  const std::string spec_;
  RebuildReport& report_;
  const std::function<void()>& held_;
  engine::KeyedFile* database_ = nullptr;
  engine::KeyedFile* scratch_ = nullptr;
  StoredRecordScan scan_;
  std::vector<int32_t> leftOut_;  // the sections of the records left out, for the free chain
  std::vector<bool> taken_;       // the same by record number, once a record is left out
};

}  // namespace

std::string ScratchSpecFor(const std::string& spec) {
  std::string first, rest;
  engine::SplitFileSpec(spec, first, rest);
  const size_t nameStart =
      first.find_last_of("\\/:") == std::string::npos ? 0 : first.find_last_of("\\/:") + 1;
  const size_t dot = first.find('.', nameStart);
  std::string base = first.substr(0, dot);
  if (base.size() <= nameStart) return base + "TRZ$";
  base.back() = base.back() == '$' ? '#' : '$';
  return base;
}

RebuildReport RebuildDatabase(const std::string& spec, const std::function<void()>& held) {
  RebuildReport report;
  Rebuilder(spec, report, held).Run();
  return report;
}

std::string RebuildHoldText(const std::string& spec) {
  return "the rebuild holds the database " + spec +
         " locked until it is done: the new index is made from one reading of the data file and "
         "written over the old one in place, so no other station can read or change the database "
         "meanwhile";
}

}  // namespace dbtool
