#include "dbtool/check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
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
#include "engine/records.h"
#include "engine/status.h"
#include "platform/clock.h"
#include "platform/parallel.h"
#include "platform/runtime.h"
#include "platform/text.h"

namespace dbtool {
namespace {

using engine::KeyString;

// The records of this many pieces are read before they are taken in parts (the batch takes as
// much memory whatever the size of the data file).
constexpr int32_t kPiecesPerBatch = 32;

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
    // The unlock goes through the open handle, so it comes before the close. The handle is tested
    // apart from held_ because Take can fail after the open, when the file is open but no slot is
    // held.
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

// One key value with the record it points at, found in the index or called for by a stored record.
// Called-for entries leave Page and Entry at 0, since they have no place; the comparisons below
// therefore look only at Bytes and Record.
struct KeyedEntry {
  KeyString Bytes;
  int32_t Record = 0;
  int32_t Page = 0;
  int16_t Entry = 0;
};

// The record number breaks ties, because several records may share one key value: (A, 3) comes
// before (A, 7), and both before (B, 1). FinishKey's merge needs both of its lists in exactly this
// order.
bool EntryBefore(const KeyedEntry& a, const KeyedEntry& b) {
  if (a.Bytes.View() != b.Bytes.View()) return a.Bytes.View() < b.Bytes.View();
  return a.Record < b.Record;
}

bool SameEntry(const KeyedEntry& a, const KeyedEntry& b) {
  return a.Bytes == b.Bytes && a.Record == b.Record;
}

// Mixes the bits of `x`, so that each bit of the result depends on every bit of it.
uint64_t Scramble(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// A 64-bit hash of an index entry's key number and bytes (at most 30 of them), and of the record it
// points at when `record` is not 0.
uint64_t EntryHash(int16_t key, std::string_view bytes, int32_t record) {
  constexpr uint64_t kOdd = 0x9e3779b97f4a7c15;
  uint64_t hash = (uint64_t{static_cast<uint32_t>(record)} << 16 |
                   uint64_t{static_cast<uint16_t>(key)} << 8 | bytes.size()) *
                  kOdd;
  const auto mix = [&hash](uint64_t word) {
    hash = (hash ^ word) * kOdd;
    hash ^= hash >> 29;
  };
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, 8);
    mix(word);
  }
  if (at < bytes.size()) {
    // The last bytes as the low bytes of a word (as a copy into it would place them on this
    // little-endian host), without a call for the copy.
    uint64_t word = 0;
    for (size_t i = at; i < bytes.size(); ++i) {
      word |= uint64_t{static_cast<uint8_t>(bytes[i])} << (8 * (i - at));
    }
    mix(word);
  }
  return Scramble(hash);
}

// A stored record taken from its head section `section` (R bytes) when the head is its only
// section, as ReadStoredRecord would read it: false when the section says it holds more than it
// can (ReadStoredRecord's 10180, which the caller sets: this runs beside other parts). `filled` is
// how far the record's bytes may not be 0; the bytes behind what the section holds are cleared as
// far as that.
bool TakeSingleSection(const uint8_t* section, int32_t recordLength, board::FileRecord& record,
                       size_t& storedLength, size_t& filled) {
  const int32_t used = engine::LoadUint16(section + recordLength - engine::kSectionTrailerBytes);
  const bool fits = used <= recordLength - engine::kSectionTrailerBytes;
  storedLength = fits ? static_cast<size_t>(used) : 0;
  const size_t taken = std::min(storedLength, record.Bytes.size());
  std::copy_n(section, taken, record.Bytes.begin());
  if (filled > taken) std::fill(record.Bytes.begin() + taken, record.Bytes.begin() + filled, 0);
  filled = taken;
  return fits;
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
    const bool crossCheck = scanned && options_.CrossCheck;
    CheckStructure(crossCheck);
    if (!report_.Interrupted && crossCheck && !Balanced()) FindUnbalanced();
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

  // A problem of the comparison of key `key`. Problems at one place keep the order in which the
  // comparison key by key along the walk of the trees gives them: those of a key that the walk
  // left for a later one come before the problems of the trees themselves, the others after.
  void AddCompared(int16_t key, DbProblem problem) {
    if (leftByWalk_[static_cast<size_t>(key)]) {
      beforeStructure_.push_back(std::move(problem));
    } else {
      Add(std::move(problem));
    }
  }
  // The walk gives the keys' entries key after key: it left every key with entries for a later
  // one but the last.
  void NoteWalkedKeys(const std::vector<engine::KeyCheckStats>& keys) {
    int16_t walked = 0;
    for (const engine::KeyCheckStats& key : keys) {
      if (key.Entries == 0) continue;
      if (walked >= 1 && walked <= board::kFileKeyCount) {
        leftByWalk_[static_cast<size_t>(walked)] = true;
      }
      walked = key.Key;
    }
  }

  // The data file first (its header, then record by record), the index file as a whole, then key
  // by key and page by page, the dialog file last; problems at one place keep their order.
  void SortProblems() {
    // Zero stands for the wider place and so sorts first: the data header (record 0) before data
    // record 12, then index key 1 page 4, then index key 2. Index problems carry record 0, which
    // leaves their order to the key.
    const auto order = [](const DbProblem& p) {
      return std::make_tuple(p.File == DbFile::kData    ? 0
                             : p.File == DbFile::kIndex ? 1
                                                        : 2,
                             p.Record, p.Key, p.Page, p.Entry);
    };
    std::stable_sort(report_.Problems.begin(), report_.Problems.end(),
                     [&](const DbProblem& a, const DbProblem& b) { return order(a) < order(b); });
  }

  // The cross check of records and index entries never holds the entries of the database. It
  // keeps a balance per key: every entry a stored record calls for adds a 64-bit hash of its key
  // number, bytes and record, every entry found in the trees takes the hash of what it holds
  // away. When every key ends at 0, every record's entries are there, each once, and there are no
  // others (but for a chance of one in 2^64). Otherwise the records are read and the trees walked
  // once more with a balance per record instead (9 bytes a record), and only the records whose
  // balance is not 0 (few in a database with a fault) are compared entry by entry, in windows of
  // record numbers, each of which reads those records and walks the trees once more.
  bool Judged(int32_t record) const {
    const auto at = static_cast<size_t>(record);
    return !report_.Records.Free[at] && !unjudged_[at];
  }
  // The second round's balance of record `record`, and its weight. (The first round's balances
  // per key are the sums of GatherExpected and of CheckStructure.)
  void WeighOfRecord(int16_t key, std::string_view bytes, int32_t record, bool found) {
    const uint64_t hash = EntryHash(key, bytes, 0);
    const auto at = static_cast<size_t>(record);
    balance_[at] += found ? 0 - hash : hash;
    if (weight_[at] < UINT8_MAX) ++weight_[at];
  }
  bool Balanced() const {
    return beyondEntries_ == 0 &&
           std::all_of(keyBalance_.begin(), keyBalance_.end(), [](uint64_t b) { return b == 0; });
  }

  // The second round of the cross check: the balances per record, then the comparison of those
  // that are not 0.
  void FindUnbalanced() {
    balance_.assign(report_.Records.Free.size(), 0);
    weight_.assign(report_.Records.Free.size(), 0);
    beyondEntries_ = 0;
    GatherExpected();
    if (report_.Interrupted) return;
    engine::CheckOptions options;
    options.RecordReferences = false;
    options.Entry = [this](int16_t key, std::string_view bytes, int32_t record) {
      CountFound(key, bytes, record);
    };
    (void)engine::CheckKeyedFile(spec_, options);
    CompareUnbalanced();
    report_.Problems.insert(report_.Problems.begin() + static_cast<std::ptrdiff_t>(structureAt_),
                            beforeStructure_.begin(), beforeStructure_.end());
  }

  // What one part of a round of GatherExpected makes of its records: the first round's problems,
  // the records it could not judge and its balance per key; the records that are to be read along
  // their chains, by this thread; and its work areas.
  struct RecordPart {
    std::vector<DbProblem> Problems;
    std::vector<int32_t> Unjudged;
    std::array<uint64_t, board::kFileKeyCount + 1> Balance{};
    std::vector<int32_t> Chained;
    std::vector<ExpectedEntry> Wanted;
    board::FileRecord Record;
    size_t Filled = board::kFileRecordBytes;
  };

  // Reads the stored records in pieces of whole records, as the scan did: a record whose head is
  // its only section is taken from the piece, a longer one is read along its chain. The first
  // round reports what is wrong with the records themselves. The pieces are read a batch at a
  // time, and the records of a batch are taken in parts side by side (the keys they call for and
  // the hashes of those are the work of a record alone), a step for each batch: the step takes in
  // what the parts made of the batch before, reads the next and starts the parts on it, so that
  // between two steps this thread is free for other work (the first round's pass over the index
  // file).
  class Gathering {
   public:
    explicit Gathering(Checker& checker)
        : checker_(checker),
          scan_(checker.report_.Records),
          firstRound_(checker.balance_.empty()),
          present_(static_cast<int32_t>(scan_.Free.size()) - 1),
          length_(scan_.RecordLength),
          perPiece_(std::max<int32_t>(1, static_cast<int32_t>(engine::kReadChunk) / length_)),
          perBatch_(perPiece_ * kPiecesPerBatch),
          parts_(platform::PartCount()),
          workers_(parts_ + 1),
          work_(static_cast<size_t>(parts_) + 1),
          piecesRead_(kPiecesPerBatch, false) {
      if (firstRound_) checker_.unjudged_.assign(scan_.Free.size(), false);
      batch_.resize(Bytes(perBatch_));
      takeBatch_ = [this](int part) { TakeBatch(work_[static_cast<size_t>(part)], part); };
    }
    Gathering(const Gathering&) = delete;
    Gathering& operator=(const Gathering&) = delete;
    ~Gathering() { workers_.Wait(); }

    // False once every record is taken, or when a signal came. With `wait` false, a step while
    // the parts are still at work does nothing.
    bool Step(bool wait = true) {
      if (!wait && !workers_.Done()) return true;
      workers_.Wait();
      TakeIn();
      if (next_ >= scan_.Heads.size() || checker_.report_.Interrupted) return false;
      if (platform::PendingSignal() != 0) {
        checker_.report_.Interrupted = true;
        return false;
      }
      const std::vector<int32_t>& heads = scan_.Heads;
      first_ = heads[next_];
      const int32_t count = std::min(perBatch_, present_ - first_ + 1);
      for (int32_t at = 0, piece = 0; at < count; at += perPiece_, ++piece) {
        const int32_t records = std::min(perPiece_, count - at);
        piecesRead_[static_cast<size_t>(piece)] =
            engine::ReadAt(checker_.data_, static_cast<int64_t>(first_ + at) * length_,
                           std::span(batch_.data() + Bytes(at), Bytes(records)));
        engine::ClearStatus();
      }
      from_ = next_;
      next_ =
          static_cast<size_t>(std::lower_bound(heads.begin() + static_cast<std::ptrdiff_t>(from_),
                                               heads.end(), first_ + count) -
                              heads.begin());
      workers_.Start(takeBatch_);
      return true;
    }

   private:
    size_t Bytes(int32_t records) const {
      return static_cast<size_t>(records) * static_cast<size_t>(length_);
    }

    // Part `part` of the batch's records; those read along their chains are left for TakeIn.
    void TakeBatch(RecordPart& mine, int part) {
      const size_t count = next_ - from_;
      const auto parts = static_cast<size_t>(parts_);
      for (size_t i = from_ + count * static_cast<size_t>(part) / parts;
           i < from_ + count * static_cast<size_t>(part + 1) / parts; ++i) {
        const int32_t number = scan_.Heads[i];
        const uint8_t* section = batch_.data() + Bytes(number - first_);
        if (!piecesRead_[static_cast<size_t>((number - first_) / perPiece_)] ||
            engine::LoadInt32(section + length_ - engine::kSectionLinkFromEnd) != 0) {
          mine.Chained.push_back(number);
          continue;
        }
        size_t stored = 0;
        // A section whose count of bytes does not fit is what the chain's reader refuses as a
        // damaged chain. The code is named here: a part never reads the engine's status, which
        // belongs to the reading thread.
        const bool read = TakeSingleSection(section, length_, mine.Record, stored, mine.Filled);
        checker_.TakeRecord(firstRound_, number, read ? 0 : engine::kRecordChainDamaged, stored,
                            mine);
      }
    }

    // What the parts made of the batch, into the check, with the records they left.
    void TakeIn() {
      RecordPart& chained = work_.back();  // this thread's
      for (int part = 0; part < parts_; ++part) {
        for (const int32_t number : work_[static_cast<size_t>(part)].Chained) {
          size_t stored = 0;
          chained.Filled = chained.Record.Bytes.size();
          const bool read = ReadStoredRecord(checker_.data_, scan_, number, chained.Record, stored);
          checker_.TakeRecord(firstRound_, number, read ? 0 : engine::EngineError, stored, chained);
        }
        work_[static_cast<size_t>(part)].Chained.clear();
      }
      engine::ClearStatus();
      for (RecordPart& part : work_) checker_.MergeRecordPart(part);
    }

    Checker& checker_;
    const StoredRecordScan& scan_;
    const bool firstRound_;
    const int32_t present_, length_, perPiece_, perBatch_;
    const int parts_;
    platform::Parts workers_;
    std::vector<RecordPart> work_;  // one per part, and this thread's
    std::function<void(int)> takeBatch_;
    std::vector<uint8_t> batch_;
    std::vector<bool> piecesRead_;  // whether each piece of the batch was read
    int32_t first_ = 0;             // the batch's first record
    size_t from_ = 0, next_ = 0;    // the batch's heads, from .. next - 1
  };

  void GatherExpected() {
    Gathering gathering(*this);
    while (gathering.Step()) {
    }
  }

  // One record of a round, into `part`; `readError` is 0 for a record that could be read, else
  // the code of the failed read. Runs beside other parts: it changes only `part` and, in the
  // second round, the record's own balance and weight.
  void TakeRecord(bool firstRound, int32_t number, int16_t readError, size_t stored,
                  RecordPart& part) {
    if (firstRound) {
      JudgeRecord(number, readError, part.Record, stored, part);
    } else if (!unjudged_[static_cast<size_t>(number)]) {
      WeighWanted(number, part);
    }
  }

  // The problems, unjudged records and balances of `part`, into the check's, and `part` empty.
  void MergeRecordPart(RecordPart& part) {
    for (DbProblem& problem : part.Problems) Add(std::move(problem));
    part.Problems.clear();
    for (const int32_t number : part.Unjudged) unjudged_[static_cast<size_t>(number)] = true;
    if (!part.Unjudged.empty()) engine::Fail(engine::kRecordChainDamaged);
    part.Unjudged.clear();
    for (size_t key = 0; key < keyBalance_.size(); ++key) keyBalance_[key] += part.Balance[key];
    part.Balance = {};
  }

  static void JudgeRecord(int32_t number, int16_t readError, const board::FileRecord& record,
                          size_t length, RecordPart& part) {
    if (readError != 0) {
      part.Problems.push_back({DbFile::kData, 0, 0, 0, number, readError,
                               "the record cannot be read: its sections are damaged"});
      // Its entries cannot be judged: they are neither missing nor stray.
      part.Unjudged.push_back(number);
      return;
    }
    if (length < board::kFixedPartBytes) {
      part.Problems.push_back(
          {DbFile::kData, 0, 0, 0, number, engine::kShortRead,
           "the record holds " + platform::NumberText(static_cast<int64_t>(length)) +
               " bytes, fewer than the " + platform::NumberText(board::kFixedPartBytes) +
               " of a file record"});
    }
    for (std::string& text : FieldDamage(record, length)) {
      part.Problems.push_back(
          {DbFile::kData, 0, 0, 0, number, engine::kDamagedStructure, std::move(text)});
    }
    EntriesFor(record, part.Wanted);
    for (const ExpectedEntry& entry : part.Wanted) {
      part.Balance[static_cast<size_t>(entry.Key)] +=
          EntryHash(entry.Key, entry.Bytes.View(), number);
    }
  }

  // The second round: the entries record `number` calls for, into its balance and weight.
  void WeighWanted(int32_t number, RecordPart& part) {
    EntriesFor(part.Record, part.Wanted);
    for (const ExpectedEntry& entry : part.Wanted) {
      WeighOfRecord(entry.Key, entry.Bytes.View(), number, false);
    }
  }

  // An entry found in the trees, into the balance of the record it points at. Entries that point
  // outside the records allocated or at a free record are the engine's check's to report, those at
  // a record that cannot be read are not judged, and those beyond the end of the data file are
  // only counted: every one of them is stray.
  void CountFound(int16_t key, std::string_view bytes, int32_t record) {
    if (key < 1 || key > board::kFileKeyCount) return;
    if (record < 1 || record > report_.Records.Allocated) return;
    if (static_cast<size_t>(record) >= unjudged_.size()) {
      ++beyondEntries_;
    } else if (Judged(record)) {
      WeighOfRecord(key, bytes, record, true);
    }
  }

  // The weight of an entry found in the trees in the first round (the check asks for it in no
  // particular order, also for pages outside the trees, and while the records are read: it only
  // looks at the scan). As CountFound weighs it, but for two kinds of entries that make the
  // balance of their key not 0, for the second round to sort out: one that points beyond the end
  // of the data file weighs its hash with the record (no record calls for it), and one that
  // points at a record that cannot be read weighs as any other (that record calls for none).
  uint64_t FoundWeight(int16_t key, std::string_view bytes, int32_t record) const {
    if (key < 1 || key > board::kFileKeyCount) return 0;
    if (record < 1 || record > report_.Records.Allocated) return 0;
    const std::vector<bool>& free = report_.Records.Free;
    if (static_cast<size_t>(record) < free.size() && free[static_cast<size_t>(record)]) return 0;
    return EntryHash(key, bytes, record);
  }

  // The engine's check of the trees, and in the cross check the first round beside it: the
  // records are read while the pass over the index file sums up its pages.
  void CheckStructure(bool crossCheck) {
    engine::CheckOptions options;
    std::optional<Gathering> gathering;
    if (crossCheck) {
      gathering.emplace(*this);
      options.EntryWeight = [this](int16_t key, std::string_view bytes, int32_t record) {
        return FoundWeight(key, bytes, record);
      };
      options.Beside = [&gathering] { return gathering->Step(false); };
    }
    report_.Structure = engine::CheckKeyedFile(spec_, options);
    if (gathering) {
      while (gathering->Step()) {
      }
      gathering.reset();
    }
    if (report_.Interrupted) {
      // Cut off while the records were read: neither the trees nor the balances are told.
      report_.Structure = engine::CheckReport();
      return;
    }
    if (crossCheck) {
      NoteWalkedKeys(report_.Structure.Keys);
      for (const engine::KeyCheckStats& key : report_.Structure.Keys) {
        if (key.Key >= 1 && key.Key <= board::kFileKeyCount) {
          keyBalance_[static_cast<size_t>(key.Key)] -= key.EntryWeight;
        }
      }
    }
    structureAt_ = report_.Problems.size();
    for (const engine::CheckProblem& p : report_.Structure.Problems) {
      if (p.InIndexFile) {
        Add({DbFile::kIndex, p.Key, p.Page, p.Entry, 0, p.Code, p.Text});
      } else {
        Add({DbFile::kData, 0, 0, 0, p.Page, p.Code, p.Text});
      }
    }
  }

  // The records whose balance is not 0, and the records beyond the end of the data file that
  // entries point at, compared entry by entry in windows of record numbers, each with at most
  // about options_.WindowEntries entries.
  void CompareUnbalanced() {
    const int64_t window = std::max<int64_t>(1, options_.WindowEntries);
    int64_t held = 0;
    int32_t low = 1;
    const auto records = static_cast<int32_t>(balance_.size());
    for (int32_t r = 1; r < records && !report_.Interrupted; ++r) {
      if (balance_[static_cast<size_t>(r)] == 0) continue;
      const int weight = weight_[static_cast<size_t>(r)];
      if (held > 0 && held + weight > window) {
        CompareWindow(low, r - 1);
        low = r;
        held = 0;
      }
      held += weight;
    }
    if (held > 0 && !report_.Interrupted) CompareWindow(low, records - 1);
    if (beyondEntries_ == 0) return;
    // Nothing tells how the entries beyond the end spread over those numbers: evenly, as a guess.
    const int64_t first = records;
    const int64_t span = static_cast<int64_t>(report_.Records.Allocated) - first + 1;
    const int64_t windows = std::min(span, (beyondEntries_ + window - 1) / window);
    for (int64_t w = 0; w < windows && !report_.Interrupted; ++w) {
      CompareWindow(static_cast<int32_t>(first + span * w / windows),
                    static_cast<int32_t>(first + span * (w + 1) / windows - 1));
    }
  }

  // Whether an entry that points at `record` takes part in the window `low` .. `high`.
  bool InWindow(int32_t record, int32_t low, int32_t high) const {
    if (record < low || record > high) return false;
    const auto at = static_cast<size_t>(record);
    return at >= balance_.size() || (balance_[at] != 0 && Judged(record));
  }

  // Compares, key by key, the entries found in the trees that point at the records of the window
  // with those the records call for: the records again from the data file, the trees walked once
  // more.
  void CompareWindow(int32_t low, int32_t high) {
    const StoredRecordScan& scan = report_.Records;
    std::array<std::vector<KeyedEntry>, board::kFileKeyCount + 1> wanted;
    windowNames_.clear();
    board::FileRecord record;
    const auto from = std::lower_bound(scan.Heads.begin(), scan.Heads.end(), low);
    for (auto head = from; head != scan.Heads.end() && *head <= high; ++head) {
      if (!InWindow(*head, low, high)) continue;
      if (platform::PendingSignal() != 0) {
        report_.Interrupted = true;
        return;
      }
      size_t length = 0;
      if (!ReadStoredRecord(data_, scan, *head, record, length)) continue;
      windowNames_.emplace_back(*head, std::string(record.FileName()));
      for (const ExpectedEntry& entry : EntriesFor(record)) {
        wanted[static_cast<size_t>(entry.Key)].push_back({entry.Bytes, *head, 0, 0});
      }
    }
    engine::ClearStatus();
    std::array<std::vector<KeyedEntry>, board::kFileKeyCount + 1> found;
    engine::CheckOptions options;
    options.RecordReferences = false;
    options.EntryAt = [&](int16_t key, int32_t page, int16_t entry, std::string_view bytes,
                          int32_t number) {
      if (key < 1 || key > board::kFileKeyCount || !InWindow(number, low, high)) return;
      found[static_cast<size_t>(key)].push_back({KeyString::From(bytes), number, page, entry});
    };
    (void)engine::CheckKeyedFile(spec_, options);
    for (int16_t key = 1; key <= board::kFileKeyCount; ++key) {
      CompareKey(key, found[static_cast<size_t>(key)], wanted[static_cast<size_t>(key)]);
    }
  }

  // Compares the entries `found` in key `key` with those the stored records call for.
  void CompareKey(int16_t key, std::vector<KeyedEntry>& found, std::vector<KeyedEntry>& wanted) {
    std::sort(found.begin(), found.end(), EntryBefore);
    std::sort(wanted.begin(), wanted.end(), EntryBefore);
    size_t i = 0, j = 0;
    const KeyedEntry* previous = nullptr;
    while (i < found.size() || j < wanted.size()) {
      if (j == wanted.size() || (i < found.size() && EntryBefore(found[i], wanted[j]))) {
        // The engine's check already reports an entry twice over and a reference to a record
        // that is free or out of range.
        if (previous == nullptr || !SameEntry(*previous, found[i])) StrayEntry(key, found[i]);
        previous = &found[i++];
      } else if (i == found.size() || EntryBefore(wanted[j], found[i])) {
        MissingEntry(key, wanted[j++]);
      } else {
        previous = &found[i++];
        ++j;
      }
    }
  }

  // The file name of stored record `record` of the window, or nothing when it was not read.
  const std::string* NameOf(int32_t record) const {
    const auto at = std::lower_bound(
        windowNames_.begin(), windowNames_.end(), record,
        [](const std::pair<int32_t, std::string>& name, int32_t r) { return name.first < r; });
    return at != windowNames_.end() && at->first == record ? &at->second : nullptr;
  }

  bool IsHead(int32_t record) const {
    return std::binary_search(report_.Records.Heads.begin(), report_.Records.Heads.end(), record);
  }

  void StrayEntry(int16_t key, const KeyedEntry& entry) {
    const StoredRecordScan& scan = report_.Records;
    const int32_t record = entry.Record;
    std::string text;
    if (IsHead(record)) {
      const std::string* name = NameOf(record);
      if (name == nullptr) return;
      text = "the entry points at record " + platform::NumberText(record) + " (" + Utf8Text(*name) +
             "), whose fields do not give this key";
    } else if (static_cast<size_t>(record) < scan.Free.size()) {
      text = "the entry points at record " + platform::NumberText(record) +
             ", a tail section of another record, not a stored file";
    } else {
      text = "the entry points at record " + platform::NumberText(record) +
             ", beyond the end of the data file";
    }
    AddCompared(key,
                {DbFile::kIndex, key, entry.Page, entry.Entry, 0, engine::kDamagedStructure, text});
  }

  void MissingEntry(int16_t key, const KeyedEntry& entry) {
    // Only read records call for entries, so the record is a head with a name.
    std::string text = "the record";
    if (const std::string* name = NameOf(entry.Record)) text += " (" + Utf8Text(*name) + ")";
    text += " has no key " + platform::NumberText(key) + " entry";
    if (key == board::kKeywordKeyNumber) text += " for one of its keywords";
    AddCompared(key, {DbFile::kData, 0, 0, 0, entry.Record, engine::kKeyNotFound, text});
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
  std::array<uint64_t, board::kFileKeyCount + 1> keyBalance_{};
  // By record number, up to the records the data file holds: whether it could not be read, and in
  // the second round the balance of its entries and how many entries of both sides it met (at
  // most 255).
  std::vector<uint64_t> balance_;
  std::vector<uint8_t> weight_;
  std::vector<bool> unjudged_;
  int64_t beyondEntries_ = 0;  // entries that point beyond the end of the data file
  // The keys the walk of the first round left for a later one; the problems of the comparison
  // that go before those of the trees, and where those begin.
  std::array<bool, board::kFileKeyCount + 1> leftByWalk_{};
  std::vector<DbProblem> beforeStructure_;
  size_t structureAt_ = 0;
  // The file names of the stored records of the window being compared, by record.
  std::vector<std::pair<int32_t, std::string>> windowNames_;
};

}  // namespace

// Tests from the widest place to the narrowest, stopping at the first zero: key 3, page 17, entry
// 0 gives "index key 3 page 17", and page 0 names the header whatever the entry says.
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
  // Reached only by a value outside the enumeration.
  return "";
}

DbCheckReport CheckDatabase(const std::string& spec, const DbCheckOptions& options) {
  DbCheckReport report;
  // The temporary Checker fills `report` through its reference and is gone before the report is
  // returned.
  Checker(spec, options, report).Run();
  return report;
}

}  // namespace dbtool
