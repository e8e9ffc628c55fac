/*
 * Turns the sections of a stored record into a fixed work area, lists the counted fields in it
 * that break their bounds, and derives its index entries. The length that the read hands back is
 * needed again by the damage check, since the work area alone does not show where the stored bytes
 * ended. Only the read touches the disk and the engine status.
 */
#include "dbtool/records.h"

#include <algorithm>

#include "board/keys.h"
#include "engine/record_reader.h"
#include "engine/status.h"
#include "platform/text.h"

namespace dbtool {

bool ReadStoredRecord(engine::DosFile& dataFile, const StoredRecordScan& scan, int32_t number,
                      board::FileRecord& record, size_t& storedLength) {
  std::vector<uint8_t> bytes;
  engine::ReadVarRecordFrom(dataFile, scan.RecordLength, scan.Allocated, number, bytes);
  // Cleared before the status is tested, because the rebuild reuses one record for every number:
  // neither a failed nor a short read may leave bytes of the record before.
  record.Clear();
  storedLength = bytes.size();
  if (!engine::EngineOk) return false;
  std::copy_n(bytes.begin(), std::min(bytes.size(), record.Bytes.size()), record.Bytes.begin());
  return true;
}

std::vector<std::string> FieldDamage(const board::FileRecord& record, size_t storedLength) {
  struct NamedField {
    const char* Name;
    board::StringField Field;
  };
  const NamedField fields[] = {
      {"file name", board::kFileNameField},
      {"uploader", board::kUploaderField},
      {"description", board::kDescriptionField},
      {"file path", board::kFilePathField},
  };
  std::vector<std::string> damage;
  const auto tooLong = [&](const std::string& name, board::StringField field) {
    // The length byte stands at the field's offset, ahead of its characters; a length equal to the
    // capacity is still sound.
    const int length = record.Bytes[static_cast<size_t>(field.Offset)];
    if (length <= field.Capacity) return;
    damage.push_back("the " + name + " says " + platform::NumberText(length) +
                     " characters, more than the " + platform::NumberText(field.Capacity) +
                     " of its field");
  };
  for (const NamedField& named : fields) tooLong(named.Name, named.Field);
  for (int j = 1; j <= board::kKeywordCount; ++j) {
    tooLong("keyword " + platform::NumberText(j), board::KeywordField(j));
  }
  // Only a record that holds its whole fixed part has a long description to judge.
  if (storedLength >= static_cast<size_t>(board::kFixedPartBytes)) {
    const uint16_t wanted = record.LongDescLength();
    // Cannot wrap below zero, thanks to the test above. With 10 bytes held here, a stated length
    // of 12 is reported and 10 passes.
    const size_t held = storedLength - static_cast<size_t>(board::kFixedPartBytes);
    if (wanted > board::kMaxLongDescription) {
      damage.push_back("the long description says " + platform::NumberText(wanted) +
                       " bytes, more than the " + platform::NumberText(board::kMaxLongDescription) +
                       " a record can hold");
    } else if (wanted > held) {
      damage.push_back("the long description says " + platform::NumberText(wanted) +
                       " bytes, but the record holds " +
                       platform::NumberText(static_cast<int64_t>(held)) + " behind its fixed part");
    }
  }
  return damage;
}

// The rebuild walks this list twice, testing the unique keys before it inserts anything, so a
// record left out adds no entries.
std::vector<ExpectedEntry> EntriesFor(const board::FileRecord& record) {
  return board::FileEntries(record);
}

}  // namespace dbtool
