#include "engine/lock/journal.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "engine/byte_order.h"
#include "engine/dos_file.h"
#include "engine/engine.h"
#include "engine/records.h"
#include "engine/status.h"

namespace engine::lock {
namespace {

bool ValidKey(const KeyedFile& file, int key) { return key >= 1 && key <= file.KeyCount; }

// A header image that a replay may put back: it must describe the file as it is open now, or the
// descriptors would stop matching the file (a page size of no key length, another record length,
// another number of keys than descriptors).
bool FitsFile(const KeyedFile& file, int16_t part, const HeaderBytes& image) {
  HeaderDescriptor probe;
  int8_t keyCount = 0;
  DecodeHeaderImage(image, part, probe, keyCount);
  const HeaderDescriptor& d = file.Descriptor(part);
  if (part == 0) return keyCount == file.KeyCount && probe.RecordSize == d.RecordSize;
  return probe.RecordSize == PageSizeFor(d.KeyLength);
}

void FormHeaderRecord(uint8_t* record, int16_t part, const HeaderBytes& image,
                      int32_t freeHeadAfter) {
  StoreUint16(record, kHeaderRecordTag);
  StoreInt16(record + kHeaderRecordPartAt, part);
  std::copy(image.begin(), image.end(), record + kHeaderRecordImageAt);
  StoreInt32(record + kHeaderRecordFreeHeadAt, freeHeadAfter);
}

uint64_t PageTag(int16_t key, int32_t page) {
  return (static_cast<uint64_t>(static_cast<uint16_t>(key)) << 32) | static_cast<uint32_t>(page);
}

// Appends `records` to the gathered ones, as a whole: records that must reach the file together
// are never split between two writes.
bool WriteRecords(KeyedFile& file, std::span<const uint8_t> records) {
  file.JournalHolds = true;  // also a part of a record needs the replay
  std::vector<uint8_t>& gathered = file.JournalGathered;
  if (gathered.size() + records.size() > kGatherLimit && !WriteGatheredRecords(file)) return false;
  if (gathered.empty()) {
    if (gathered.capacity() < kGatherLimit) gathered.reserve(kGatherLimit);
    file.JournalGatheredAt = file.DialogFile.Position;
  }
  gathered.insert(gathered.end(), records.begin(), records.end());
  return true;
}

void ForgetJournal(KeyedFile& file) {
  for (int part = 0; part <= file.KeyCount; ++part) file.Descriptor(part).InJournal = false;
  file.JournaledPages.clear();
  file.JournalGathered.clear();
  file.JournalHolds = false;
}

// The journal as the replay reads it: the records in the dialog file from offset 1, then those
// still gathered in memory. With gathered records the file's part ends where they belong (a write
// of them that failed may have left some of their bytes behind that). Replaying a gathered record
// puts back on disk what is there already, for nothing it protects was written, and puts the
// headers back in memory as well. The reader holds the gathered records while the replay writes,
// so that no page write-back on the way writes them into the file being read.
class JournalReader {
 public:
  explicit JournalReader(KeyedFile& file)
      : file_(file), gathered_(std::move(file.JournalGathered)), fileEnd_(file.JournalGatheredAt) {
    file.JournalGathered.clear();
  }
  JournalReader(const JournalReader&) = delete;
  JournalReader& operator=(const JournalReader&) = delete;
  ~JournalReader() = default;

  KeyedFile& File() { return file_; }

  // Fills `bytes` whole, or fails with the short read of a journal that ends.
  bool Read(std::span<uint8_t> bytes) {
    if (gathered_.empty()) return DosReadExact(file_.DialogFile, bytes);
    const int64_t inFile = std::max<int64_t>(fileEnd_ - file_.DialogFile.Position, 0);
    const size_t fromFile = std::min(bytes.size(), static_cast<size_t>(inFile));
    if (fromFile > 0 && !DosReadExact(file_.DialogFile, bytes.first(fromFile))) return false;
    const std::span<uint8_t> rest = bytes.subspan(fromFile);
    if (gathered_.size() - taken_ < rest.size()) return Fail(kShortRead);
    std::copy_n(gathered_.begin() + static_cast<std::ptrdiff_t>(taken_), rest.size(), rest.begin());
    taken_ += rest.size();
    return true;
  }

  // The gathered records go back to the file: a replay that failed keeps them for the next one.
  void GiveBack() { file_.JournalGathered = std::move(gathered_); }

 private:
  KeyedFile& file_;
  std::vector<uint8_t> gathered_;
  int64_t fileEnd_;
  size_t taken_ = 0;
};

bool ReplayPageRecord(JournalReader& reader, uint16_t count) {
  KeyedFile& file = reader.File();
  PageBuffer& b = *PageRing;
  if (b.Dirty && !WritePage(b, true)) return false;
  ForgetPage(b);
  uint8_t keyWord[kPageRecordImageAt - kPageRecordKeyAt];
  if (!reader.Read(keyWord)) return false;
  const int key = keyWord[0];
  if (!ValidKey(file, key)) return Fail(kJournalReplayFailed);
  const int keyLength = file.Descriptor(static_cast<int16_t>(key)).KeyLength;
  const int used = PageUsedBytes(count, keyLength);
  uint8_t* area = b.Area.data();
  // Bytes 4 .. L-1 of the image, the page number, then bytes 2..5 of the image: L + 4 bytes.
  if (!reader.Read(std::span<uint8_t>(
          area + kPageRecordImageAt,
          static_cast<size_t>(used + kPageRecordTailBytes - kPageRecordImageAt)))) {
    return false;
  }
  const int32_t pageNumber = LoadInt32(area + used);
  // Page 0 is the key's header: a page record never names it.
  if (pageNumber < 1) return Fail(kJournalReplayFailed);
  SetPageCount(b, static_cast<int16_t>(count));
  SetLeftChild(b, LoadInt32(area + used + 4));
  HoldPage(b, file, pageNumber, static_cast<int16_t>(key));
  b.Journaled = false;
  b.Dirty = false;
  UnpackPage(b, keyLength);
  const bool written = WritePage(b, true);
  // The buffer never keeps a before-image, also when it could not be written back.
  ForgetPage(b);
  b.Dirty = false;
  return written;
}

bool ReplayHeaderRecord(JournalReader& reader) {
  KeyedFile& file = reader.File();
  // The tag is read already; the rest of the record goes behind it.
  uint8_t record[kHeaderRecordBytes];
  if (!reader.Read(std::span(record + kJournalTagBytes, kHeaderRecordBytes - kJournalTagBytes))) {
    return false;
  }
  const int16_t part = LoadInt16(record + kHeaderRecordPartAt);
  HeaderBytes image;
  std::copy_n(record + kHeaderRecordImageAt, kHeaderImageBytes, image.begin());
  const int32_t freeHeadAfter = LoadInt32(record + kHeaderRecordFreeHeadAt);
  if (part < 0 || part > file.KeyCount || !FitsFile(file, part, image)) {
    return Fail(kJournalReplayFailed);
  }
  HeaderDescriptor& d = file.Descriptor(part);
  if (freeHeadAfter != kNothingTaken) {
    // The number the interrupted change took from the chain gets its old link back and heads the
    // chain again; number 0 is the header itself and never on a chain.
    const int32_t taken = LoadInt32(image.data());
    if (taken < 1) return Fail(kJournalReplayFailed);
    d.FreeHead = freeHeadAfter;
    if (!FreeNumber(file, taken, part)) return false;
  }
  int8_t keyCount = 0;
  DecodeHeaderImage(image, part, d, keyCount);
  if (!WriteHeader(file, part, 0)) return false;
  d.HeaderDirty = false;
  if (part == 0) file.ModifiedByteSet = false;
  return true;
}

// Replays record after record; succeeds only when it reaches the tag 2000.
bool ReplayRecords(JournalReader& reader) {
  for (;;) {
    uint8_t tag[kJournalTagBytes];
    if (!reader.Read(tag)) return false;
    const uint16_t value = LoadUint16(tag);
    if (value == kJournalEndTag) return true;
    bool replayed = false;
    if (value >= 1 && value <= kEntriesPerPage) {
      replayed = ReplayPageRecord(reader, value);
    } else if (value == kHeaderRecordTag) {
      replayed = ReplayHeaderRecord(reader);
    } else {
      return Fail(kJournalReplayFailed);
    }
    if (!replayed) return false;
  }
}

}  // namespace

HeaderBytes LockImage(const KeyedFile& file, int16_t part) {
  const HeaderDescriptor& d = file.Descriptor(part);
  return d.InJournal ? d.JournalImage : HeaderImage(file, part);
}

void NoteHeaderJournaled(KeyedFile& file, int16_t part, const HeaderBytes& image) {
  HeaderDescriptor& d = file.Descriptor(part);
  d.InJournal = true;
  d.JournalImage = image;
}

bool PageInJournal(const KeyedFile& file, int16_t key, int32_t page) {
  return std::binary_search(file.JournaledPages.begin(), file.JournaledPages.end(),
                            PageTag(key, page));
}

void NotePageJournaled(KeyedFile& file, int16_t key, int32_t page) {
  const uint64_t tag = PageTag(key, page);
  const auto at = std::lower_bound(file.JournaledPages.begin(), file.JournaledPages.end(), tag);
  if (at == file.JournaledPages.end() || *at != tag) file.JournaledPages.insert(at, tag);
}

bool WriteGatheredRecords(KeyedFile& file) {
  if (file.JournalGathered.empty()) return true;
  if (!WriteAt(file.DialogFile, file.JournalGatheredAt, file.JournalGathered)) return false;
  file.JournalGathered.clear();
  return true;
}

bool JournalHeader(KeyedFile& file, int16_t part, const HeaderBytes& image, int32_t freeHeadAfter) {
  uint8_t record[kHeaderRecordBytes];
  FormHeaderRecord(record, part, image, freeHeadAfter);
  return WriteRecords(file, record);
}

bool JournalTakenNumber(KeyedFile& file, int16_t part, const HeaderBytes& image, int32_t number,
                        int32_t freeHeadAfter) {
  HeaderBytes taken = image;
  StoreInt32(taken.data(), number);  // the chain head that the replay frees again
  // Both records go in together: the first alone would leave the number's part with a wrong head.
  uint8_t records[2 * kHeaderRecordBytes];
  FormHeaderRecord(records, part, taken, freeHeadAfter);
  FormHeaderRecord(records + kHeaderRecordBytes, part, image, kNothingTaken);
  return WriteRecords(file, records);
}

bool JournalPage(PageBuffer& buffer) {
  KeyedFile& file = *buffer.Owner;
  const int keyLength = file.Descriptor(buffer.KeyNumber).KeyLength;
  const int32_t leftChild = LeftChild(buffer);
  PackPage(buffer, keyLength);
  const int used = PageUsedBytes(PageCount16(buffer), keyLength);
  // The record is formed in place: the key number over the left child's low half, the page number
  // and the whole left child behind the used length (into the scratch bytes for a full page of
  // 30-byte keys).
  uint8_t* area = buffer.Area.data();
  StoreInt16(area + kPageRecordKeyAt, buffer.KeyNumber);
  StoreInt32(area + used, buffer.PageNumber);
  StoreInt32(area + used + 4, leftChild);
  const bool written = WriteRecords(
      file, std::span<const uint8_t>(area, static_cast<size_t>(used + kPageRecordTailBytes)));
  SetLeftChild(buffer, leftChild);
  UnpackPage(buffer, keyLength);
  MarkPageJournaled(buffer);
  return written;
}

bool JournalEmptyPage(PageBuffer& buffer, const HeaderBytes& image) {
  // Bytes 0..3 of the page in little-endian order: the count 0, then the left child's low half.
  const auto link =
      static_cast<int32_t>((static_cast<uint32_t>(LeftChild(buffer)) & 0xFFFFu) << 16);
  MarkPageJournaled(buffer);
  return JournalTakenNumber(*buffer.Owner, buffer.KeyNumber, image, buffer.PageNumber, link);
}

bool CutJournal(KeyedFile& file) {
  if (!WriteAt(file.DialogFile, kJournalStart, std::span<const uint8_t>())) return false;
  file.JournalPending = false;
  ForgetJournal(file);
  return true;
}

bool ResetJournal(KeyedFile& file) {
  if (!CutJournal(file)) return false;
  if (CommitsLocally(file)) return CommitDialogFile(file, true);
  return true;
}

bool RollBackJournal(KeyedFile& file) {
  ClearStatus();
  // Until the journal is emptied or overwritten it must stay in place for another replay.
  file.JournalPending = true;
  if (ReplayJournal(file)) {
    if (CommitsLocally(file)) {
      // A keyed file without keys has no index file to commit.
      if (!FlushDataHeader(file) || (file.KeyCount > 0 && !CommitIndexFile(file))) {
        return Fail(kJournalReplayFailed);
      }
    }
    ForgetJournal(file);
    return true;
  }
  if (EngineError == kShortRead) {
    // The journal simply ended, possibly inside a record: what was read is back in place.
    ClearStatus();
    ForgetJournal(file);
    return true;
  }
  return Fail(kJournalReplayFailed);
}

bool RecoverJournal(KeyedFile& file) {
  if (!RollBackJournal(file)) return false;
  return ResetJournal(file);
}

bool SettleJournal(KeyedFile& file) {
  if (!file.JournalPending) return true;
  return RecoverJournal(file);
}

bool ReplayJournal(KeyedFile& file) {
  ClearStatus();
  DropPages(file);  // no page of the file may outlive the replay in the pool
  if (!DosSeek(file.DialogFile, kJournalStart)) return Fail(kJournalReplayFailed);
  JournalReader reader(file);
  const bool replayed = ReplayRecords(reader);
  reader.GiveBack();
  if (replayed || EngineError == kShortRead) return replayed;
  // The journal stays for another replay, maybe by another station: the gathered records join the
  // rest in the dialog file (should that write fail too, this station's next replay has them).
  return FailAfter([&] { (void)WriteGatheredRecords(file); });
}

}  // namespace engine::lock
