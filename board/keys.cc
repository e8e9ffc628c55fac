/*
 * Turns a file record into the byte strings it is indexed under, and adds or removes those strings
 * in the database. FileEntries decides which entries a record has, taking keys 1 to 5 from
 * BuildKey and the rest from KeywordKey. Insertion and deletion both walk its list, so a record
 * must be deleted with the field values it was inserted with. ChooseKeywords and CompactKeywords
 * change the keywords, and so the entries; they belong before the insertion.
 */
#include "board/keys.h"

#include <algorithm>
#include <utility>

#include "engine/delete.h"
#include "engine/insert.h"
#include "engine/key_encoding.h"
#include "engine/status.h"

namespace board {
namespace {

constexpr uint8_t KeyLength(int k) { return kFileKeys[static_cast<size_t>(k - 1)].Length; }
constexpr uint8_t kNameKeyLength = KeyLength(1);
constexpr uint8_t kUploaderKeyLength = KeyLength(kUploaderKeyNumber);
constexpr uint8_t kKeywordKeyLength = KeyLength(kKeywordKeyNumber);

// Each packed text key holds its whole field at 6 bits a character; the composed keys are their
// parts end to end.
constexpr int WholeCharacters(uint8_t keyLength) { return keyLength * 8 / 6; }
// 9 bytes are 72 bits, exactly 12 characters; 19 bytes hold 25 with 2 bits over, 8 bytes hold 10
// with 4 bits over. Changing a capacity without its key length stops the build here.
static_assert(WholeCharacters(kNameKeyLength) == kFileNameField.Capacity);
static_assert(WholeCharacters(kUploaderKeyLength) == kUploaderField.Capacity);
static_assert(WholeCharacters(kKeywordKeyLength) == kKeywordCapacity);
static_assert(KeyLength(2) == 2 + kNameKeyLength);
static_assert(KeyLength(3) == 2 + 2 + 4);
static_assert(KeyLength(4) == 1 + kNameKeyLength);

using CharTable = std::array<uint8_t, 256>;

constexpr CharTable MakeUpperTable() {
  CharTable table{};
  for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = static_cast<uint8_t>(c);
  for (int c = 'a'; c <= 'z'; ++c)
    table[static_cast<size_t>(c)] = static_cast<uint8_t>(c - 'a' + 'A');
  // Code-page-437 lower-case and accented letters: those with a capital of their own get it,
  // the others become their plain letter.
  constexpr std::pair<uint8_t, uint8_t> kHighLetters[] = {
      {0x81, 0x9A}, {0x82, 0x45}, {0x83, 0x41}, {0x84, 0x8E}, {0x85, 0x41},
      {0x86, 0x8F}, {0x87, 0x80}, {0x88, 0x45}, {0x89, 0x45}, {0x8A, 0x45},
      {0x8B, 0x49}, {0x8C, 0x49}, {0x8D, 0x49}, {0x91, 0x92}, {0x93, 0x4F},
      {0x94, 0x99}, {0x95, 0x4F}, {0x96, 0x55}, {0x97, 0x55}, {0x98, 0x59},
      {0xA0, 0x41}, {0xA1, 0x49}, {0xA2, 0x4F}, {0xA3, 0x55}, {0xA4, 0xA5},
  };
  // No target stands in the left column, so upper-casing twice gives the same as once: 0x82
  // becomes 0x45, which stays 0x45.
  for (const auto& [from, to] : kHighLetters) table[from] = to;
  return table;
}

constexpr CharTable kUpperTable = MakeUpperTable();

constexpr std::string_view kWordDelimiters = " ,";

}  // namespace

uint8_t UpperCase(uint8_t c) { return kUpperTable[c]; }

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(kUpperTable[static_cast<uint8_t>(c)]);
  return result;
}

std::string_view Trim(std::string_view text) {
  // Compared unsigned: where char is signed, accented letters would count as below 32 and be
  // trimmed away.
  auto isBlank = [](char c) { return static_cast<uint8_t>(c) <= 32; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsStopWord(std::string_view word) {
  const std::string upper = UpperCase(word.substr(0, kKeywordCapacity));
  return std::find(kStopWords.begin(), kStopWords.end(), upper) != kStopWords.end();
}

void ChooseKeywords(FileRecord& record) {
  const std::string_view description = record.Description();
  int chosen = 0;
  size_t start = description.find_first_not_of(kWordDelimiters);
  // Words after the sixth chosen one can change nothing, so the scan stops there.
  while (start != std::string_view::npos && chosen < kKeywordCount) {
    // The last word has no delimiter after it, so npos becomes the text's length. In "THE RED,CAR"
    // the words run 0-3, 4-7 and 8-11; THE is skipped, RED and CAR become keywords 1 and 2, and
    // the search from 11 finds nothing.
    const size_t end =
        std::min(description.find_first_of(kWordDelimiters, start), description.size());
    // Only the stored text is cut; end still marks the whole word, so the tail of a long word is
    // not taken as another word.
    const std::string word =
        UpperCase(description.substr(start, std::min<size_t>(end - start, kKeywordCapacity)));
    if (!IsStopWord(word)) record.SetKeyword(++chosen, word);
    start = description.find_first_not_of(kWordDelimiters, end);
  }
}

void CompactKeywords(FileRecord& record) {
  // A later keyword that packs like an earlier (cleaned) one is dropped; keyword 1 is always kept.
  // The comparison is against the keywords as they were, so an emptied keyword is compared as
  // the empty text and may still empty another.
  std::array<std::string, kKeywordCount> packedBefore;
  std::array<std::string, kKeywordCount> cleaned;
  for (int i = 0; i < kKeywordCount; ++i) {
    packedBefore[static_cast<size_t>(i)] =
        engine::PackKey6(record.Keyword(i + 1), kKeywordKeyLength);
    cleaned[static_cast<size_t>(i)] = UpperCase(Trim(record.Keyword(i + 1)));
  }
  for (int i = 0; i < kKeywordCount; ++i) {
    const std::string packed = engine::PackKey6(cleaned[static_cast<size_t>(i)], kKeywordKeyLength);
    for (int j = 0; j < kKeywordCount; ++j) {
      // With CAR, CAR, DOG, i = 0 finds its match at j = 1 and empties it; DOG matches nothing, so
      // CAR and DOG end up as keywords 1 and 2.
      if (j == i || packedBefore[static_cast<size_t>(j)] != packed) continue;
      if (j > 0) cleaned[static_cast<size_t>(j)].clear();
      break;
    }
  }
  // The texts to keep are copies in cleaned, so the record can be wiped first; otherwise old
  // keywords would remain behind a list that got shorter.
  record.ClearKeywords();
  int stored = 0;
  for (const std::string& keyword : cleaned) {
    if (!keyword.empty()) record.SetKeyword(++stored, keyword);
  }
}

engine::KeyString NameKey(std::string_view name) {
  return engine::KeyString::From(engine::PackKey6(name, kNameKeyLength));
}

engine::KeyString BuildKey(const FileRecord& record, int k) {
  return BuildKey(record, k, NameKey(record.FileName()));
}

engine::KeyString BuildKey(const FileRecord& record, int k, const engine::KeyString& nameKey) {
  const std::string name(nameKey.View());
  switch (k) {
    case kNameKeyNumber:
      return engine::KeyString::From(name);
    case kAreaNameKeyNumber:
      return engine::KeyString::From(engine::EncodeIntKey(record.FileArea()) + name);
    case kAreaDateKeyNumber:
      return engine::KeyString::From(engine::EncodeIntKey(record.FileArea()) +
                                     engine::EncodeIntKey(record.FileDate()) +
                                     engine::EncodeLongKey(record.Key3Extra()));
    case kFlagNameKeyNumber:
      // The parentheses around the choice matter: without them name would be joined to "0" only.
      // Flags 12 give "1", flags 5 give "0".
      return engine::KeyString::From(((record.FileFlags() & 8) == 8 ? "1" : "0") + name);
    case kUploaderKeyNumber:
      if (record.Uploader().empty()) return {};
      return engine::KeyString::From(engine::PackKey6(record.Uploader(), kUploaderKeyLength));
    default:
      return {};
  }
}

engine::KeyString KeywordKey(std::string_view keyword) {
  if (keyword.empty()) return {};
  return engine::KeyString::From(engine::PackKey6(keyword, kKeywordKeyLength));
}

std::vector<FileEntry> FileEntries(const FileRecord& record) {
  std::vector<FileEntry> entries;
  const engine::KeyString nameKey = NameKey(record.FileName());
  for (int k = kNameKeyNumber; k < kKeywordKeyNumber; ++k) {
    const engine::KeyString key = BuildKey(record, k, nameKey);
    if (key.Length > 0) entries.push_back({static_cast<int16_t>(k), key});
  }
  for (int j = 1; j <= kKeywordCount; ++j) {
    // An empty keyword is passed over, not taken as the end, so gaps between keywords do no harm.
    if (record.Keyword(j).empty()) continue;
    const FileEntry entry{kKeywordKeyNumber, KeywordKey(record.Keyword(j))};
    // The key number is compared too because keys 3 and 6 are both 8 bytes long: equal bytes under
    // key 3 must not suppress a keyword entry.
    const bool repeated = std::any_of(entries.begin(), entries.end(), [&](const FileEntry& e) {
      return e.Key == entry.Key && e.Bytes == entry.Bytes;
    });
    if (!repeated) entries.push_back(entry);
  }
  return entries;
}

bool InsertFileKeys(engine::KeyedFile& database, const FileRecord& record, int32_t number) {
  for (const FileEntry& entry : FileEntries(record)) {
    engine::InsertKey(database, entry.Key, number, entry.Bytes.View());
    // EngineOk is shared state, so it is read straight after each call. Entries added before a
    // failure stay in the index.
    if (!engine::EngineOk) return false;
  }
  return true;
}

bool DeleteFileKeys(engine::KeyedFile& database, const FileRecord& record, int32_t number,
                    int& missing) {
  // Reset here, so the count covers this call only; after a false return it holds what was missing
  // up to the failure.
  missing = 0;
  for (const FileEntry& entry : FileEntries(record)) {
    engine::DeleteKey(database, entry.Key, number, entry.Bytes.View());
    if (engine::EngineOk) continue;
    if (engine::EngineError != engine::kKeyNotFound) return false;
    ++missing;
  }
  // A missing key that was passed over may have left its error in the status, which a caller could
  // take for a failed deletion.
  engine::ClearStatus();
  return true;
}

}  // namespace board
