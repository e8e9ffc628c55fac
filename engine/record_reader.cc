/*
 * Fetches records from the data file by number: one fixed-length record into the caller's buffer,
 * or a variable-length record joined from a chain of sections, each as long as a fixed record.
 * Length and allocated count come from descriptor 0, but the chain walk takes them as plain
 * arguments and so needs no KeyedFile. Failures show only in the status, and a failed variable
 * read leaves the output empty.
 */
#include "engine/record_reader.h"

#include "engine/byte_order.h"
#include "engine/dos_file.h"
#include "engine/engine.h"
#include "engine/records.h"

namespace engine {
namespace {

// A record length the layout allows: sections are addressed with 16-bit counts.
bool CheckRecordLength(int32_t length) {
  if (length < kMinRecordLength) return Fail(kRecordLengthTooSmall);
  if (length > kMaxVarRecordBytes) return Fail(kRecordChainDamaged);
  return true;
}

// `length` is usable only on true: it is assigned before its range is checked.
bool CheckFile(const KeyedFile& file, int32_t& length) {
  if (!IsOpen(&file)) return Fail(kNotOpen);
  length = file.Descriptor(0).RecordSize;
  return CheckRecordLength(length);
}

// Number 0 never passes, which leaves it free to end a chain.
bool Allocated(int32_t allocated, int32_t number) { return number >= 1 && number <= allocated; }

}  // namespace

void ReadRecord(KeyedFile& file, int32_t number, std::span<uint8_t> buffer) {
  ClearStatus();
  int32_t length = 0;
  if (!CheckFile(file, length)) return;
  // A longer buffer is accepted; bytes past the record length are not touched.
  if (buffer.size() < static_cast<size_t>(length)) {
    Fail(kShortRead);
    return;
  }
  if (!Allocated(file.Descriptor(0).Allocated, number)) {
    Fail(kNoSuchRecord);
    return;
  }
  (void)ReadAt(file.DataFile, NumberPosition(file, number, 0),
               buffer.first(static_cast<size_t>(length)));
}

void ReadVarRecord(KeyedFile& file, int32_t number, std::vector<uint8_t>& out) {
  ClearStatus();
  out.clear();
  int32_t length = 0;
  if (!CheckFile(file, length)) return;
  ReadVarRecordFrom(file.DataFile, length, file.Descriptor(0).Allocated, number, out);
}

void ReadVarRecordFrom(DosFile& dataFile, int32_t recordLength, int32_t allocated, int32_t number,
                       std::vector<uint8_t>& out) {
  ClearStatus();
  out.clear();
  const int32_t length = recordLength;
  if (!CheckRecordLength(length)) return;
  if (!Allocated(allocated, number)) {
    Fail(kNoSuchRecord);
    return;
  }
  const int32_t headRoom = length - kSectionTrailerBytes;
  const int32_t tailRoom = headRoom - kTailMarkBytes;
  std::vector<uint8_t> section(static_cast<size_t>(length));
  for (bool head = true; number != 0; head = false) {
    // A link must name an allocated record; the head's number was checked above.
    bool ok = Allocated(allocated, number) || Fail(kRecordChainDamaged);
    // Widened before multiplying, since the offset can exceed 32 bits.
    ok = ok && ReadAt(dataFile, static_cast<int64_t>(number) * length, section);
    if (!ok) {
      out.clear();
      return;
    }
    const int32_t used = LoadUint16(section.data() + length - kSectionTrailerBytes);
    // From here `number` is the next section, so the checks below use it to tell whether this one
    // is the last.
    number = LoadInt32(section.data() + length - kSectionLinkFromEnd);
    const int32_t room = head ? headRoom : tailRoom;
    const int32_t start = head ? 0 : kTailMarkBytes;
    // Only the last section may be short, and no chain holds more than one variable record can:
    // a chain that runs in a circle ends there too.
    const bool damaged = used > room || (!head && section[0] != kTailMark) ||
                         (number != 0 && used < room) ||
                         static_cast<int64_t>(out.size()) + used > kMaxVarRecordBytes;
    if (damaged) {
      out.clear();
      Fail(kRecordChainDamaged);
      return;
    }
    // Must follow the damage check: `used` comes from disk and could reach past the section.
    out.insert(out.end(), section.begin() + start, section.begin() + start + used);
  }
}

}  // namespace engine
