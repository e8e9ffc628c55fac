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
  // `name` is called only for a field that is too long: the check asks this of every record.
  const auto tooLong = [&](const auto& name, board::StringField field) {
    const int length = record.Bytes[static_cast<size_t>(field.Offset)];
    if (length <= field.Capacity) return;
    damage.push_back("the " + std::string(name()) + " says " + platform::NumberText(length) +
                     " characters, more than the " + platform::NumberText(field.Capacity) +
                     " of its field");
  };
  for (const NamedField& named : fields) {
    tooLong([&] { return named.Name; }, named.Field);
  }
  for (int j = 1; j <= board::kKeywordCount; ++j) {
    tooLong([j] { return "keyword " + platform::NumberText(j); }, board::KeywordField(j));
  }
  // Only a record that holds its whole fixed part has a long description to judge.
  if (storedLength >= static_cast<size_t>(board::kFixedPartBytes)) {
    const uint16_t wanted = record.LongDescLength();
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

std::vector<ExpectedEntry> EntriesFor(const board::FileRecord& record) {
  std::vector<ExpectedEntry> entries;
  EntriesFor(record, entries);
  return entries;
}

void EntriesFor(const board::FileRecord& record, std::vector<ExpectedEntry>& entries) {
  entries.clear();
  // The name is packed once for the keys that hold it.
  const engine::KeyString nameKey = board::NameKey(record.FileName());
  for (int k = board::kNameKeyNumber; k < board::kKeywordKeyNumber; ++k) {
    const engine::KeyString key = board::BuildKey(record, k, nameKey);
    if (key.Length > 0) entries.push_back({static_cast<int16_t>(k), key});
  }
  for (int j = 1; j <= board::kKeywordCount; ++j) {
    if (record.Keyword(j).empty()) continue;
    const ExpectedEntry entry{board::kKeywordKeyNumber, board::KeywordKey(record.Keyword(j))};
    const bool repeated = std::any_of(entries.begin(), entries.end(), [&](const ExpectedEntry& e) {
      return e.Key == entry.Key && e.Bytes == entry.Bytes;
    });
    if (!repeated) entries.push_back(entry);
  }
}

}  // namespace dbtool
