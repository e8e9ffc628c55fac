#include "engine/headers.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/byte_order.h"
#include "engine/dos_file.h"
#include "engine/engine.h"
#include "engine/status.h"

namespace engine {
namespace {

// A shared file (open on a network) is never closed and reopened to commit it.
bool CommitShared(const KeyedFile& file) { return file.Lock != nullptr && NetworkActive() != 0; }

bool Commit(KeyedFile& file, DosFile& part, bool& viaDuplicate) {
  return CommitFile(part, viaDuplicate, CommitShared(file));
}

}  // namespace

HeaderBytes HeaderImage(const KeyedFile& file, int16_t part) {
  const HeaderDescriptor& d = file.Descriptor(part);
  HeaderBytes image{};
  StoreInt32(&image[kFreeHeadAt], d.FreeHead);
  StoreInt32(&image[kFreeCountAt], d.FreeCount);
  StoreInt32(&image[kAllocatedAt], d.Allocated);
  StoreInt32(&image[kRecordSizeAt], d.RecordSize);
  if (part == 0) {
    StoreInt32(&image[kKeyCountAt], file.KeyCount);  // sign-extended
  } else {
    StoreInt32(&image[kRootAt], d.Root);
    image[kDuplicatesAt] = d.DuplicatesAllowed ? 1 : 0;
    StoreInt32(&image[kEntriesAt], d.Entries);
  }
  return image;
}

void DecodeHeaderImage(const HeaderBytes& image, int16_t part, HeaderDescriptor& descriptor,
                       int8_t& keyCount) {
  descriptor.FreeHead = LoadInt32(&image[kFreeHeadAt]);
  descriptor.FreeCount = LoadInt32(&image[kFreeCountAt]);
  descriptor.Allocated = LoadInt32(&image[kAllocatedAt]);
  descriptor.RecordSize = LoadInt32(&image[kRecordSizeAt]);
  if (part == 0) {
    keyCount = static_cast<int8_t>(image[kKeyCountAt]);
  } else {
    descriptor.Root = LoadInt32(&image[kRootAt]);
    descriptor.DuplicatesAllowed = image[kDuplicatesAt] != 0;
    descriptor.Entries = LoadInt32(&image[kEntriesAt]);
  }
}

bool ReadHeader(KeyedFile& file, int16_t part, uint8_t& modified) {
  ClearStatus();
  HeaderBytes image{};
  if (part == 0) {
    if (!ReadAt(file.DataFile, 0, std::span<uint8_t>(image.data(), kDataHeaderBytes))) return false;
    int8_t keyCount = 0;
    DecodeHeaderImage(image, 0, file.Descriptor(0), keyCount);
    file.KeyCount = keyCount;
    modified = image[kModifiedByteOffset];
    return true;
  }
  // Whatever made this read needed may have changed super-page 0 too.
  file.HeaderSpan.clear();
  if (!ReadAt(file.IndexFile, file.Descriptor(part).KeyOffset, image)) return false;
  int8_t unused = 0;
  DecodeHeaderImage(image, part, file.Descriptor(part), unused);
  return true;
}

bool ReadHeader(KeyedFile& file, int16_t part) {
  uint8_t modified = 0;
  return ReadHeader(file, part, modified);
}

bool HeaderFitsLayout(const KeyedFile& file, int16_t part) {
  const HeaderDescriptor& d = file.Descriptor(part);
  const auto handedOut = [&](int32_t number) { return number >= 1 && number <= d.Allocated; };
  if (d.Allocated < 0 || d.FreeCount < 0 || d.FreeCount > d.Allocated) return false;
  if (d.FreeHead != -1 && !handedOut(d.FreeHead)) return false;
  if (part == 0) return d.RecordSize >= kMinRecordLength && d.RecordSize <= UINT16_MAX;
  return d.Entries >= 0 && (d.Root == 0 || handedOut(d.Root));
}

bool CheckHeaders(const KeyedFile& file) {
  for (int part = 0; part <= file.KeyCount; ++part) {
    if (!HeaderFitsLayout(file, static_cast<int16_t>(part))) return Fail(kDamagedStructure);
  }
  return true;
}

bool WriteHeader(KeyedFile& file, int16_t part, uint8_t modified) {
  ClearStatus();
  HeaderBytes image = HeaderImage(file, part);
  if (part == 0) {
    image[kModifiedByteOffset] = modified;
    return WriteAt(file.DataFile, 0, std::span<const uint8_t>(image.data(), kDataHeaderBytes));
  }
  const int32_t offset = file.Descriptor(part).KeyOffset;
  if (!file.HeaderSpan.empty()) {
    std::copy(image.begin(), image.end(), file.HeaderSpan.begin() + offset);
  }
  return WriteAt(file.IndexFile, offset, image);
}

bool WriteKeyHeaders(KeyedFile& file) {
  const auto start = [&](int k) { return file.Descriptor(k).KeyOffset; };
  const auto end = [&](int k) { return file.Descriptor(k).KeyOffset + kKeyHeaderBytes; };
  for (int first = 1; first <= file.KeyCount; ++first) {
    if (!file.Descriptor(first).HeaderDirty) continue;
    // The run of dirty headers that follow each other, as long as it fits one write.
    int last = first;
    while (last < file.KeyCount && file.Descriptor(last + 1).HeaderDirty &&
           end(last + 1) - start(first) <= static_cast<int32_t>(kReadChunk)) {
      ++last;
    }
    if (last > first) ClearStatus();
    if (last > first && file.HeaderSpan.empty()) {
      // Read before any mark changes, so that a failed read leaves the change to write again.
      std::vector<uint8_t> span(static_cast<size_t>(end(file.KeyCount)));
      if (!ReadAt(file.IndexFile, 0, span)) return false;
      file.HeaderSpan = std::move(span);
    }
    for (int k = first; k <= last; ++k) {
      HeaderDescriptor& d = file.Descriptor(k);
      d.HeaderDirty = false;
      d.HeaderWritten = true;
    }
    if (last == first) {
      if (!WriteHeader(file, static_cast<int16_t>(first), 0)) return false;
      continue;
    }
    for (int k = first; k <= last; ++k) {
      const HeaderBytes image = HeaderImage(file, static_cast<int16_t>(k));
      std::copy(image.begin(), image.end(), file.HeaderSpan.begin() + start(k));
    }
    const std::span<const uint8_t> run(file.HeaderSpan.data() + start(first),
                                       static_cast<size_t>(end(last) - start(first)));
    if (!WriteAt(file.IndexFile, start(first), run)) return false;
    first = last;
  }
  return true;
}

bool WriteModifiedByte(KeyedFile& file, uint8_t value) {
  return WriteAt(file.DataFile, kModifiedByteOffset, std::span<const uint8_t>(&value, 1));
}

bool CommitDataFile(KeyedFile& file) {
  bool viaDuplicate = false;
  return Commit(file, file.DataFile, viaDuplicate);
}

bool CommitIndexFile(KeyedFile& file) {
  bool viaDuplicate = false;
  return Commit(file, file.IndexFile, viaDuplicate);
}

bool CommitDialogFile(KeyedFile& file, bool repositionToEnd) {
  bool viaDuplicate = false;
  if (!Commit(file, file.DialogFile, viaDuplicate)) return false;
  // A reopen puts the position back to 0; journal records are appended at the end.
  if (repositionToEnd && !viaDuplicate) return DosSeekEnd(file.DialogFile);
  return true;
}

bool FlushDataHeader(KeyedFile& file) {
  HeaderDescriptor& data = file.Descriptor(0);
  if (data.HeaderDirty || !file.Journaled) {
    data.HeaderDirty = false;
    if (!WriteHeader(file, 0, 0)) return false;
    file.ModifiedByteSet = false;
  }
  return CommitDataFile(file);
}

void NoteFailedChange(KeyedFile& file) {
  if (!file.Journaled) file.ChangeFailed = true;
}

bool MarkModified(KeyedFile& file) {
  // Modified is the change marker of the lock protocol; ModifiedByteSet follows the byte on disk,
  // which every unlock clears, also in single-user operation where Modified survives the unlock.
  file.Modified = true;
  if (file.Journaled || file.ModifiedByteSet) return true;
  // The commit still runs after a failed write; the first failure stays in the status. A byte
  // that did not reach the file is tried again at the next change.
  const bool written = WriteModifiedByte(file, 1);
  file.ModifiedByteSet = written;
  if (!CommitOnFirstChange || !(SingleUser() || file.Lock == nullptr)) return written;
  if (!written) return FailAfter([&] { (void)CommitDataFile(file); });
  return CommitDataFile(file);
}

}  // namespace engine
