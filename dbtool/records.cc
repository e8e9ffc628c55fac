#include "dbtool/records.h"

#include <algorithm>
#include <array>

#include "engine/byte_order.h"
#include "engine/headers.h"
#include "engine/keyed_file.h"
#include "engine/record_reader.h"
#include "engine/status.h"
#include "importer/keys.h"
#include "platform/text.h"

namespace dbtool {
namespace {

constexpr int32_t kChainEnd = -1;
constexpr int32_t kLinkFromEnd = 4;  // every section: int32 next section at R - 4

// Offsets of the data header.

// Follows the free chain through the first 4 bytes of each record, which the pass over the file
// kept in `firstWords`.
void WalkFreeChain(StoredRecordScan& scan, int32_t head, int32_t count, int32_t present,
                   const std::vector<int32_t>& firstWords) {
  const auto damage = [&](int32_t record, std::string text) {
    scan.ChainDamage = std::move(text);
    scan.ChainDamageRecord = record;
  };
  for (int32_t number = head; number != kChainEnd;) {
    if (number < 1 || number > scan.Allocated) {
      damage(number, "the free chain leads to record " + platform::NumberText(number) +
                         ", outside 1.." + platform::NumberText(scan.Allocated));
      return;
    }
    if (number > present) {
      damage(number, "the free chain leads to record " + platform::NumberText(number) +
                         ", beyond the end of the data file");
      return;
    }
    if (scan.Free[static_cast<size_t>(number)]) {
      damage(number, "the free chain runs in a circle at record " + platform::NumberText(number));
      return;
    }
    scan.Free[static_cast<size_t>(number)] = true;
    ++scan.FreeRecords;
    number = firstWords[static_cast<size_t>(number)];
  }
  if (scan.FreeRecords != count) {
    damage(0, "the free chain holds " + platform::NumberText(scan.FreeRecords) +
                  " records, the header counts " + platform::NumberText(count));
  }
}

}  // namespace

bool ScanStoredRecords(engine::DosFile& dataFile, StoredRecordScan& scan) {
  engine::ClearStatus();
  scan = StoredRecordScan();
  std::array<uint8_t, engine::kDataHeaderBytes> header{};
  if (!engine::ReadAt(dataFile, 0, header)) return false;
  const int32_t freeHead = engine::LoadInt32(&header[engine::kFreeHeadAt]);
  const int32_t freeCount = engine::LoadInt32(&header[engine::kFreeCountAt]);
  scan.Allocated = engine::LoadInt32(&header[engine::kAllocatedAt]);
  scan.RecordLength = engine::LoadInt32(&header[engine::kRecordSizeAt]);
  scan.KeyCount = static_cast<int8_t>(header[engine::kKeyCountAt]);
  scan.ModifiedByte = header[engine::kModifiedByteOffset] != 0;
  if (scan.RecordLength < engine::kMinRecordLength)
    return engine::Fail(engine::kRecordLengthTooSmall);
  if (scan.RecordLength > engine::kMaxVarRecordBytes || scan.Allocated < 0) {
    return engine::Fail(engine::kRecordChainDamaged);
  }
  if (!engine::DosSeekEnd(dataFile)) return false;
  scan.FileBytes = dataFile.Position;

  // Only the records the file holds are looked at: a damaged count must not size the tables.
  const int64_t length = scan.RecordLength;
  const auto present = static_cast<int32_t>(
      std::min<int64_t>(scan.Allocated, std::max<int64_t>(scan.FileBytes / length - 1, 0)));
  scan.MissingRecords = scan.Allocated - present;
  std::vector<int32_t> firstWords(static_cast<size_t>(present) + 1, 0);
  std::vector<int32_t> links(static_cast<size_t>(present) + 1, 0);
  const int32_t perPiece = std::max<int32_t>(1, static_cast<int32_t>(engine::kReadChunk / length));
  std::vector<uint8_t> piece(static_cast<size_t>(perPiece * length));
  for (int32_t first = 1; first <= present; first += perPiece) {
    const int32_t count = std::min(perPiece, present - first + 1);
    const std::span<uint8_t> bytes(piece.data(), static_cast<size_t>(count * length));
    if (!engine::ReadAt(dataFile, first * length, bytes)) return false;
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* record = piece.data() + i * length;
      firstWords[static_cast<size_t>(first + i)] = engine::LoadInt32(record);
      links[static_cast<size_t>(first + i)] = engine::LoadInt32(record + length - kLinkFromEnd);
    }
  }

  scan.Free.assign(static_cast<size_t>(present) + 1, false);
  scan.Free[0] = true;
  WalkFreeChain(scan, freeHead, freeCount, present, firstWords);

  std::vector<bool> tail(static_cast<size_t>(present) + 1, false);
  for (int32_t n = 1; n <= present; ++n) {
    const int32_t link = links[static_cast<size_t>(n)];
    if (scan.Free[static_cast<size_t>(n)] || link < 1 || link > present) continue;
    if (!scan.Free[static_cast<size_t>(link)] && !tail[static_cast<size_t>(link)]) {
      tail[static_cast<size_t>(link)] = true;
      ++scan.TailSections;
    }
  }
  for (int32_t n = 1; n <= present; ++n) {
    if (!scan.Free[static_cast<size_t>(n)] && !tail[static_cast<size_t>(n)]) {
      scan.Heads.push_back(n);
    }
  }
  return true;
}

bool ReadStoredRecord(engine::DosFile& dataFile, const StoredRecordScan& scan, int32_t number,
                      importer::FileRecord& record, size_t& storedLength) {
  std::vector<uint8_t> bytes;
  engine::ReadVarRecordFrom(dataFile, scan.RecordLength, scan.Allocated, number, bytes);
  record.Clear();
  storedLength = bytes.size();
  if (!engine::EngineOk) return false;
  std::copy_n(bytes.begin(), std::min(bytes.size(), record.Bytes.size()), record.Bytes.begin());
  return true;
}

std::vector<std::string> FieldDamage(const importer::FileRecord& record, size_t storedLength) {
  struct NamedField {
    const char* Name;
    importer::StringField Field;
  };
  const NamedField fields[] = {
      {"file name", importer::kFileNameField},
      {"uploader", importer::kUploaderField},
      {"description", importer::kDescriptionField},
      {"file path", importer::kFilePathField},
  };
  std::vector<std::string> damage;
  const auto tooLong = [&](const std::string& name, importer::StringField field) {
    const int length = record.Bytes[static_cast<size_t>(field.Offset)];
    if (length <= field.Capacity) return;
    damage.push_back("the " + name + " says " + platform::NumberText(length) +
                     " characters, more than the " + platform::NumberText(field.Capacity) +
                     " of its field");
  };
  for (const NamedField& named : fields) tooLong(named.Name, named.Field);
  for (int j = 1; j <= importer::kKeywordCount; ++j) {
    tooLong("keyword " + platform::NumberText(j),
            {importer::kKeywordsOffset + (j - 1) * (importer::kKeywordCapacity + 1),
             importer::kKeywordCapacity});
  }
  // Only a record that holds its whole fixed part has a long description to judge.
  if (storedLength >= static_cast<size_t>(importer::kFixedPartBytes)) {
    const uint16_t wanted = record.LongDescLength();
    const size_t held = storedLength - static_cast<size_t>(importer::kFixedPartBytes);
    if (wanted > importer::kMaxLongDescription) {
      damage.push_back("the long description says " + platform::NumberText(wanted) +
                       " bytes, more than the " +
                       platform::NumberText(importer::kMaxLongDescription) + " a record can hold");
    } else if (wanted > held) {
      damage.push_back("the long description says " + platform::NumberText(wanted) +
                       " bytes, but the record holds " +
                       platform::NumberText(static_cast<int64_t>(held)) + " behind its fixed part");
    }
  }
  return damage;
}

std::vector<ExpectedEntry> EntriesFor(const importer::FileRecord& record) {
  std::vector<ExpectedEntry> entries;
  for (int k = importer::kNameKeyNumber; k < importer::kKeywordKeyNumber; ++k) {
    const engine::KeyString key = importer::BuildKey(record, k);
    if (key.Length > 0) entries.push_back({static_cast<int16_t>(k), key});
  }
  for (int j = 1; j <= importer::kKeywordCount; ++j) {
    if (record.Keyword(j).empty()) continue;
    const ExpectedEntry entry{importer::kKeywordKeyNumber, importer::KeywordKey(record.Keyword(j))};
    const bool repeated = std::any_of(entries.begin(), entries.end(), [&](const ExpectedEntry& e) {
      return e.Key == entry.Key && e.Bytes == entry.Bytes;
    });
    if (!repeated) entries.push_back(entry);
  }
  return entries;
}

}  // namespace dbtool
