#include "engine/lock/journal.h"

#include <algorithm>
#include <span>

#include "engine/byte_order.h"
#include "engine/dos_file.h"
#include "engine/engine.h"
#include "engine/records.h"
#include "engine/status.h"

namespace engine::lock {
namespace {

bool CommitsLocally(const KeyedFile& file) { return file.Lock == nullptr || SingleUser(); }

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

bool WriteRecords(KeyedFile& file, std::span<const uint8_t> records) {
  file.JournalHolds = true;  // also a part of a record needs the replay
  return DosWrite(file.DialogFile, records);
}

void ForgetJournal(KeyedFile& file) {
  for (int part = 0; part <= file.KeyCount; ++part) file.Descriptor(part).InJournal = false;
  file.JournaledPages.clear();
  file.JournalHolds = false;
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

bool JournalHeader(KeyedFile& file, int16_t part, const HeaderBytes& image, int32_t freeHeadAfter) {
  uint8_t record[kHeaderRecordBytes];
  FormHeaderRecord(record, part, image, freeHeadAfter);
  return WriteRecords(file, record);
}

bool JournalTakenNumber(KeyedFile& file, int16_t part, const HeaderBytes& image, int32_t number,
                        int32_t freeHeadAfter) {
  HeaderBytes taken = image;
  StoreInt32(taken.data(), number);  // the chain head that the replay frees again
  // Both records in one write: the first alone would leave the number's part with a wrong head.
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
  for (;;) {
    uint8_t tag[kJournalTagBytes];
    if (!DosReadExact(file.DialogFile, tag)) return false;
    const uint16_t value = LoadUint16(tag);
    if (value == kJournalEndTag) return true;
    bool replayed = false;
    if (value >= 1 && value <= kEntriesPerPage) {
      replayed = ReplayPageRecord(file, value);
    } else if (value == kHeaderRecordTag) {
      replayed = ReplayHeaderRecord(file);
    } else {
      return Fail(kJournalReplayFailed);
    }
    if (!replayed) return false;
  }
}

bool ReplayPageRecord(KeyedFile& file, uint16_t count) {
  PageBuffer& b = *PageRing;
  if (b.Dirty && !WritePage(b, true)) return false;
  ForgetPage(b);
  uint8_t keyWord[kPageRecordImageAt - kPageRecordKeyAt];
  if (!DosReadExact(file.DialogFile, keyWord)) return false;
  const int key = keyWord[0];
  if (!ValidKey(file, key)) return Fail(kJournalReplayFailed);
  const int keyLength = file.Descriptor(static_cast<int16_t>(key)).KeyLength;
  const int used = PageUsedBytes(count, keyLength);
  uint8_t* area = b.Area.data();
  // Bytes 4 .. L-1 of the image, the page number, then bytes 2..5 of the image: L + 4 bytes.
  if (!DosReadExact(file.DialogFile,
                    std::span<uint8_t>(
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

bool ReplayHeaderRecord(KeyedFile& file) {
  // The tag is read already; the rest of the record goes behind it.
  uint8_t record[kHeaderRecordBytes];
  if (!DosReadExact(file.DialogFile,
                    std::span(record + kJournalTagBytes, kHeaderRecordBytes - kJournalTagBytes))) {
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

}  // namespace engine::lock
