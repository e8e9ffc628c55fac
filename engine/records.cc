#include "engine/records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/byte_order.h"
#include "engine/dos_file.h"
#include "engine/engine.h"
#include "engine/headers.h"
#include "engine/lock/journal.h"
#include "engine/page_pool.h"
#include "platform/heap.h"

namespace engine {
namespace {

// The R bytes of a record: `record` itself, or, when the caller's buffer is shorter, its bytes
// followed by zeros, so that nothing is read past the caller's buffer.
std::span<const uint8_t> RecordBytes(std::span<const uint8_t> record, size_t length,
                                     std::vector<uint8_t>& padded) {
  if (record.size() >= length) return record.first(length);
  padded.assign(length, 0);
  std::copy(record.begin(), record.end(), padded.begin());
  return padded;
}

// The steps of AddRecord; the status tells how far it got. In a journaled file the data header
// stays in memory for the unlock to write, as the pages do.
void AddRecordSteps(KeyedFile& file, int32_t& number, std::span<const uint8_t> record) {
  HeaderDescriptor& data = file.Descriptor(0);
  // A damaged free chain is refused before the first change is marked: nothing is written.
  int32_t next = 0;
  if (data.FreeHead != -1 && !ReadFreeLink(file, data.FreeHead, 0, next)) return;
  if (!MarkModified(file)) return;
  const HeaderBytes before = file.Journaled ? lock::LockImage(file, 0) : HeaderBytes{};
  const bool firstRecord = file.Journaled && !data.InJournal;
  if (!AllocateNumber(file, number, 0)) return;
  if (file.Journaled) {
    const int32_t freeHeadAfter = data.NumberReused ? data.FreeHead : lock::kNothingTaken;
    // A number the journal of the lock holds already (freed or taken under this lock) needs no
    // pair: its first bytes as they were before the lock come back from the records written then.
    const bool known = lock::PageInJournal(file, 0, number);
    lock::NotePageJournaled(file, 0, number);
    if (firstRecord) {
      if (!lock::JournalHeader(file, 0, before, freeHeadAfter)) {
        // Nothing protects the change in the journal: take it back in memory, reused or appended.
        int8_t keyCount = 0;
        DecodeHeaderImage(before, 0, data, keyCount);
        return;
      }
      lock::NoteHeaderJournaled(file, 0, before);
    } else if (data.NumberReused && !known &&
               !lock::JournalTakenNumber(file, 0, before, number, freeHeadAfter)) {
      return;  // the rollback of the lock puts the header back
    }
    // A number from the chain is written over its link, which only the journal keeps now: the
    // journal goes into the dialog file first, and to disk in single-user operation (the write
    // forces it there). An appended number lies behind everything the journal protects, and its
    // records may wait.
    if (data.NumberReused && !lock::WriteGatheredRecords(file)) return;
  } else if (data.NumberReused && !WriteHeader(file, 0, 1)) {
    // A plain file: the header on disk must stop naming the number as free before the record
    // goes over its link. A change cut off between the two then leaves a sound free chain and
    // the number holding what it held while free, which the rebuild of the refused file takes as
    // a record; the other way round the chain on disk would lead into the new record, and no
    // rebuild could tell free records from stored ones. The unlock writes the header again.
    NoteFailedChange(file);
    return;
  }
  if (!WriteRecord(file, number, record)) {
    FailAfter([&] {
      if (data.NumberReused) {
        // The number left the chain and its link may be written over: only the journal could
        // put it back.
        NoteFailedChange(file);
      } else {
        --data.Allocated;  // an appended number is given back, and nothing else changed
      }
    });
  }
}

bool AddSection(KeyedFile& file, int32_t& number, uint32_t recordLength) {
  const std::span<const uint8_t> section(VarBuffer, recordLength);
  if (HasLockState(file)) {
    AddRecordLocked(file, number, section);
  } else {
    AddRecord(file, number, section);
  }
  return EngineOk;
}

void StoreTrailer(uint32_t recordLength, size_t used, int32_t link) {
  StoreUint16(VarBuffer + recordLength - kSectionTrailerBytes, static_cast<uint16_t>(used));
  StoreInt32(VarBuffer + recordLength - kSectionLinkFromEnd, link);
}

// Stores `tail` as tail sections, the last one first, so that each section names its successor;
// `first` is the number of the first tail section.
bool StoreTail(KeyedFile& file, std::span<const uint8_t> tail, uint32_t recordLength,
               int32_t& first) {
  const size_t sectionBytes = recordLength - kSectionTrailerBytes - kTailMarkBytes;
  size_t count = tail.size() / sectionBytes + (tail.size() % sectionBytes != 0 ? 1 : 0);
  size_t offset = (count - 1) * sectionBytes;
  int32_t link = 0;
  while (count > 0) {
    const size_t bytes = std::min(sectionBytes, tail.size() - offset);
    VarBuffer[0] = kTailMark;
    std::memcpy(VarBuffer + kTailMarkBytes, tail.data() + offset, bytes);
    StoreTrailer(recordLength, link == 0 ? tail.size() - offset : sectionBytes, link);
    if (!AddSection(file, link, recordLength)) return false;
    --count;
    if (count > 0) offset -= sectionBytes;
  }
  first = link;
  return true;
}

}  // namespace

int64_t NumberPosition(const KeyedFile& file, int32_t number, int16_t part) {
  if (part == 0) return static_cast<int64_t>(number) * file.Descriptor(0).RecordSize;
  return static_cast<int64_t>(number) * file.SuperPageSize + file.Descriptor(part).KeyOffset;
}

bool AllocateNumber(KeyedFile& file, int32_t& number, int16_t part) {
  ClearStatus();
  HeaderDescriptor& d = file.Descriptor(part);
  if (d.FreeHead == -1) {
    // A count read from a damaged header: no number above it fits 32 bits, and a negative one
    // would hand out a place before the file.
    if (d.Allocated < 0 || d.Allocated == INT32_MAX) return Fail(kDamagedPage);
    d.HeaderDirty = true;
    d.NumberReused = false;
    ++d.Allocated;
    number = d.Allocated;
    if (part > 0 && d.Allocated > file.IndexPages) {
      // Every key's page j lives in super-page j: the file grows by one whole super-page.
      const int64_t end = (static_cast<int64_t>(file.IndexPages) + 1) * file.SuperPageSize;
      if (!ZeroAt(file.IndexFile, end, file.SuperPageSize)) {
        --d.Allocated;
        return false;
      }
      ++file.IndexPages;
    }
    return true;
  }
  // Nothing changes before the link is read and found to fit: a damaged chain is refused with the
  // header as it was.
  int32_t next = 0;
  if (!ReadFreeLink(file, d.FreeHead, part, next)) return false;
  d.HeaderDirty = true;
  number = d.FreeHead;
  d.FreeHead = next;
  d.NumberReused = true;
  --d.FreeCount;
  return true;
}

bool ReadFreeLink(KeyedFile& file, int32_t number, int16_t part, int32_t& next) {
  const HeaderDescriptor& d = file.Descriptor(part);
  // A number outside those handed out would hand out the header (number 0) or a place beyond the
  // file, and so would a link that leads there; a link to itself is a chain without an end.
  const auto handedOut = [&](int32_t n) { return n >= 1 && n <= d.Allocated; };
  if (!handedOut(number) || d.FreeCount < 1) return Fail(kDamagedPage);
  uint8_t link[4];
  DosFile& host = part == 0 ? file.DataFile : file.IndexFile;
  if (!ReadAt(host, NumberPosition(file, number, part), link)) return false;
  next = LoadInt32(link);
  if (next == number || (next != -1 && !handedOut(next))) return Fail(kDamagedPage);
  return true;
}

bool FreeNumber(KeyedFile& file, int32_t number, int16_t part) {
  HeaderDescriptor& d = file.Descriptor(part);
  // A free count from a damaged header that cannot count one more.
  if (d.FreeCount == INT32_MAX) return Fail(kDamagedPage);
  d.HeaderDirty = true;
  uint8_t link[4];
  StoreInt32(link, d.FreeHead);
  DosFile& host = part == 0 ? file.DataFile : file.IndexFile;
  if (!WriteAt(host, NumberPosition(file, number, part), link)) return false;
  d.FreeHead = number;
  ++d.FreeCount;
  return true;
}

bool WriteRecord(KeyedFile& file, int32_t number, std::span<const uint8_t> record) {
  ClearStatus();
  if (number == 0) return Fail(kRecordNumberZero);
  if (!MarkModified(file)) return false;
  std::vector<uint8_t> padded;
  const size_t length = static_cast<size_t>(std::max(file.Descriptor(0).RecordSize, 0));
  return WriteAt(file.DataFile, NumberPosition(file, number, 0),
                 RecordBytes(record, length, padded));
}

void AddRecord(KeyedFile& file, int32_t& number, std::span<const uint8_t> record) {
  ClearStatus();
  // New journal records behind a journal that still waits for its replay would be cut off with it.
  if (file.Journaled && !lock::SettleJournal(file)) return;
  AddRecordSteps(file, number, record);
  if (!file.Journaled || EngineOk) return;
  const int16_t failure = EngineError;
  if (lock::RecoverJournal(file)) {
    // The file is back in its state before the write lock; damage met on the way is still
    // damage, which the operator must hear of as such.
    Fail(failure == kDamagedStructure ? failure : kJournaledAddFailed);
  }
  ClearJournalMarks();
}

void AddRecordLocked(KeyedFile& file, int32_t& number, std::span<const uint8_t> record) {
  ClearStatus();
  if (file.Lock == nullptr || !file.Lock->Locked) {
    Fail(kAddRecordNotLocked);
    return;
  }
  AddRecord(file, number, record);
  if (!EngineOk && EngineError == kDosError) Fail(kAddRecordDosError);
}

bool HasLockState(const KeyedFile& file) {
  ClearStatus();
  return file.Lock != nullptr;
}

bool MakeVarBuffer(uint16_t size) {
  ClearStatus();
  if (size > platform::HeapLargestBlock()) return false;
  FreeVarBuffer();
  auto* buffer = static_cast<uint8_t*>(platform::HeapAllocate(size));
  if (buffer == nullptr) return false;
  VarBuffer = buffer;
  VarBufferSize = size;
  return true;
}

void FreeVarBuffer() {
  ClearStatus();
  if (VarBufferSize == 0) return;
  platform::HeapRelease(VarBuffer, VarBufferSize);
  VarBuffer = nullptr;
  VarBufferSize = 0;
}

void AppendVarRecord(KeyedFile& file, int32_t& number, std::span<const uint8_t> data) {
  ClearStatus();
  const int32_t recordSize = file.Descriptor(0).RecordSize;
  if (recordSize < kMinRecordLength) {
    Fail(kRecordLengthTooSmall);  // a damaged header: no section would hold a byte
    return;
  }
  if (VarBuffer == nullptr || VarBufferSize < recordSize) {
    Fail(kNoVarBuffer);
    return;
  }
  const auto recordLength = static_cast<uint32_t>(recordSize);
  const size_t headBytes = recordLength - kSectionTrailerBytes;
  int32_t link = 0;
  size_t length = data.size();
  if (length > headBytes) {
    if (!StoreTail(file, data.subspan(headBytes), recordLength, link)) return;
    length = headBytes;
  }
  if (length > 0) std::memcpy(VarBuffer, data.data(), length);
  StoreTrailer(recordLength, length, link);
  AddSection(file, number, recordLength);
}

}  // namespace engine
