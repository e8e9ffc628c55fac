#include "engine/lock/journal.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "engine/byte_order.h"
#include "engine/dos_file.h"
#include "engine/engine.h"
#include "engine/lock/journal_scan.h"
#include "engine/records.h"
#include "engine/status.h"

namespace engine::lock {
namespace {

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
  if (gathered.size() + records.size() > GatherLimit(file) && !WriteGatheredRecords(file)) {
    return false;
  }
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

// The whole journal, read before anything of it is replayed: the records in the dialog file from
// offset 1, then those still gathered in memory. With gathered records the file's part ends where
// they belong (a write of them that failed may have left some of their bytes behind that);
// without, it runs to the end of the file. Replaying a gathered record puts back on disk what is
// there already, for nothing it protects was written, and puts the headers back in memory as well.
bool ReadWholeJournal(KeyedFile& file, const std::vector<uint8_t>& gathered,
                      std::vector<uint8_t>& journal) {
  journal.assign(kJournalStart, 0);  // the gate byte's place, so that offsets are the file's
  const int64_t fileEnd = gathered.empty() ? INT64_MAX : file.JournalGatheredAt;
  for (int64_t at = kJournalStart; at < fileEnd;) {
    const auto want = static_cast<size_t>(std::min<int64_t>(kReadChunk, fileEnd - at));
    const size_t held = journal.size();
    journal.resize(held + want);
    uint16_t got = 0;
    if (!DosRead(file.DialogFile, std::span(journal).subspan(held), got)) return false;
    journal.resize(held + got);
    at += got;
    if (got < want) break;
  }
  journal.insert(journal.end(), gathered.begin(), gathered.end());
  return true;
}

void ReplayPageRecord(KeyedFile& file, const uint8_t* record, bool& ok) {
  const uint16_t count = LoadUint16(record);
  const auto key = static_cast<int16_t>(record[kPageRecordKeyAt]);
  const int keyLength = file.Descriptor(key).KeyLength;
  const int used = PageUsedBytes(count, keyLength);
  PageBuffer& b = *PageRing;
  if (b.Dirty && !WritePage(b, true)) {
    ok = false;
    return;
  }
  ForgetPage(b);
  uint8_t* area = b.Area.data();
  // Bytes 4 .. L-1 of the image in their place, then the page number and bytes 2..5 behind them.
  std::copy_n(record + kPageRecordImageAt, used + kPageRecordTailBytes - kPageRecordImageAt,
              area + kPageRecordImageAt);
  const int32_t pageNumber = LoadInt32(area + used);
  SetPageCount(b, static_cast<int16_t>(count));
  SetLeftChild(b, LoadInt32(area + used + 4));
  HoldPage(b, file, pageNumber, key);
  b.Journaled = false;
  b.Dirty = false;
  UnpackPage(b, keyLength);
  ok = WritePage(b, true);
  // The buffer never keeps a before-image, also when it could not be written back.
  ForgetPage(b);
  b.Dirty = false;
}

bool ReplayHeaderRecord(KeyedFile& file, const uint8_t* record) {
  const int16_t part = LoadInt16(record + kHeaderRecordPartAt);
  HeaderBytes image;
  std::copy_n(record + kHeaderRecordImageAt, kHeaderImageBytes, image.begin());
  const int32_t freeHeadAfter = LoadInt32(record + kHeaderRecordFreeHeadAt);
  HeaderDescriptor& d = file.Descriptor(part);
  if (freeHeadAfter != kNothingTaken) {
    // The number the interrupted change took from the chain gets its old link back and heads the
    // chain again.
    d.FreeHead = freeHeadAfter;
    if (!FreeNumber(file, LoadInt32(image.data()), part)) return false;
  }
  int8_t keyCount = 0;
  DecodeHeaderImage(image, part, d, keyCount);
  if (!WriteHeader(file, part, 0)) return false;
  d.HeaderDirty = false;
  if (part == 0) file.ModifiedByteSet = false;
  return true;
}

// Replays the records of `journal`, which the scan found whole and fit for this file, up to its
// end tag or its end (a record cut off at the end is left out); true when it met the end tag.
bool ReplayRecords(KeyedFile& file, const std::vector<uint8_t>& journal) {
  const auto size = static_cast<int64_t>(journal.size());
  for (int64_t at = kJournalStart; at + kJournalTagBytes <= size;) {
    const uint8_t* record = journal.data() + at;
    const uint16_t tag = LoadUint16(record);
    if (tag == kJournalEndTag) return true;
    if (tag == kHeaderRecordTag) {
      if (at + kHeaderRecordBytes > size) break;
      if (!ReplayHeaderRecord(file, record)) return false;
      at += kHeaderRecordBytes;
      continue;
    }
    if (at + kPageRecordImageAt > size) break;
    const int keyLength = file.Descriptor(static_cast<int16_t>(record[kPageRecordKeyAt])).KeyLength;
    const int64_t length = PageUsedBytes(tag, keyLength) + kPageRecordTailBytes;
    if (at + length > size) break;
    bool written = true;
    ReplayPageRecord(file, record, written);
    if (!written) return false;
    at += length;
  }
  return Fail(kShortRead);
}

// Single-user operation: the gathered records reach the disk whole before the first of them
// counts. The journal's end on disk is a tag 2000, forced; the records but their first tag go in
// behind it with a new end tag behind them, and are forced; only then does the first tag go over
// the old end tag, and is forced. A power cut in between leaves the journal as it was before
// them, however the disk wrote what was not forced yet. The tag lies in one 512-byte sector,
// which a disk writes whole or not at all: a journal whose end would put the next tag across two
// sectors gets a record more, the data header before the lock once again, which the replay puts
// back as the records before it did.
bool ForceGatheredRecords(KeyedFile& file) {
  std::vector<uint8_t>& gathered = file.JournalGathered;
  const int64_t at = file.JournalGatheredAt;
  uint8_t endTag[kJournalTagBytes];
  StoreUint16(endTag, kJournalEndTag);
  if (file.JournalEndForcedAt != at) {
    if (!WriteAt(file.DialogFile, at, endTag) || !CommitDialogFile(file, false)) return false;
    file.JournalEndForcedAt = at;
  }
  if ((at + static_cast<int64_t>(gathered.size())) % kSectorBytes == kSectorBytes - 1) {
    uint8_t again[kHeaderRecordBytes];
    FormHeaderRecord(again, 0, LockImage(file, 0), kNothingTaken);
    gathered.insert(gathered.end(), again, again + kHeaderRecordBytes);
  }
  const size_t length = gathered.size();
  gathered.insert(gathered.end(), endTag, endTag + kJournalTagBytes);
  const bool rest = WriteAt(file.DialogFile, at + kJournalTagBytes,
                            std::span(gathered).subspan(kJournalTagBytes)) &&
                    CommitDialogFile(file, false);
  gathered.resize(length);
  if (!rest || !WriteAt(file.DialogFile, at, std::span(gathered).first(kJournalTagBytes)) ||
      !CommitDialogFile(file, false)) {
    return false;
  }
  gathered.clear();
  file.JournalEndForcedAt = at + static_cast<int64_t>(length);
  return DosSeek(file.DialogFile, file.JournalEndForcedAt);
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
  if (CommitsLocally(file)) return ForceGatheredRecords(file);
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
  file.JournalEndForcedAt = kNoForcedEnd;
  if (!WriteAt(file.DialogFile, kJournalStart, std::span<const uint8_t>())) return false;
  file.JournalPending = false;
  ForgetJournal(file);
  return true;
}

bool BeginJournal(KeyedFile& file) {
  if (!CommitsLocally(file)) return CutJournal(file);
  file.JournalPending = false;
  ForgetJournal(file);
  return DosSeek(file.DialogFile, kJournalStart);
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
  // The gathered records are held aside while the replay writes, so that no page write-back on
  // the way writes them into the file being read.
  std::vector<uint8_t> gathered = std::move(file.JournalGathered);
  file.JournalGathered.clear();
  std::vector<uint8_t> journal;
  bool replayed = ReadWholeJournal(file, gathered, journal);
  if (replayed) {
    // Nothing is written before the whole journal is known to be one this file can replay.
    std::vector<KeySpec> keys;
    for (int key = 1; key <= file.KeyCount; ++key) {
      keys.push_back(KeySpec{file.Descriptor(static_cast<int16_t>(key)).KeyLength, false});
    }
    replayed = ScanJournal(journal, file.Descriptor(0).RecordSize, keys).Replayable
                   ? ReplayRecords(file, journal)
                   : Fail(kJournalReplayFailed);
  }
  file.JournalGathered = std::move(gathered);
  if (replayed || EngineError == kShortRead) return replayed;
  // The journal stays for another replay, maybe by another station: the gathered records join the
  // rest in the dialog file (should that write fail too, this station's next replay has them).
  return FailAfter([&] { (void)WriteGatheredRecords(file); });
}

}  // namespace engine::lock
