// The six keys of the file database and the keywords they are built from.
//
//   key  length  duplicates  built from
//   1     9      no          NameKey(FileName): the name packed 6 bits a character
//   2    11      no          EncodeIntKey(FileArea), NameKey(FileName)
//   3     8      yes         EncodeIntKey(FileArea), EncodeIntKey(FileDate),
//                            EncodeLongKey(Key3Extra)
//   4    10      no          "1" when FileFlags has the bit of value 8, else "0";
//                            NameKey(FileName)
//   5    19      yes         Uploader packed into 19 bytes; no key for an empty Uploader
//   6     8      yes         one KeywordKey per non-empty keyword
// kFileKeys is the table the database is created with; every key built here has its length.
//
// Names, keywords and stop-word tests use one upper-casing: "a".."z" and a fixed table of
// code-page-437 letters from 80h up (there is no country-dependent service to ask, so the table
// is the rule). Packed keys ignore letter case anyway; the stored keywords are upper case.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/file_record.h"
#include "engine/key_string.h"
#include "engine/keyed_file_open.h"

namespace board {

inline constexpr int kFileKeyCount = 6;
// The key numbers, as the table above counts them.
inline constexpr int16_t kNameKeyNumber = 1;
inline constexpr int16_t kAreaNameKeyNumber = 2;
inline constexpr int16_t kAreaDateKeyNumber = 3;
inline constexpr int16_t kFlagNameKeyNumber = 4;
inline constexpr int16_t kUploaderKeyNumber = 5;
inline constexpr int16_t kKeywordKeyNumber = 6;
// Entry k - 1 describes key k; CreateKeyedFile takes the table as it stands.
inline constexpr std::array<engine::KeySpec, kFileKeyCount> kFileKeys = {{
    {9, false},
    {11, false},
    {8, true},
    {10, false},
    {19, true},
    {8, true},
}};

inline constexpr int kStopWordCount = 14;
inline constexpr std::array<std::string_view, kStopWordCount> kStopWords = {
    "OF", "THE", "AT", "THIS", "FOR", "FROM", "TO", "YOUR", "YOU", "I", "IT", "THAT", "JUST", "A"};

// Upper case of one character and of a text.
uint8_t UpperCase(uint8_t c);
std::string UpperCase(std::string_view text);
// Removes every character of code 0 to 32 from both ends.
std::string_view Trim(std::string_view text);

// True when the first 10 characters of `word`, upper-cased, are one of the stop words.
bool IsStopWord(std::string_view word);

// Fills the keywords, which must all be empty, from the description: each word (a run of
// characters that are neither space nor comma) that is not a stop word, cut to 10 characters and
// upper-cased, until six are chosen.
void ChooseKeywords(FileRecord& record);
// Removes repeated keywords (compared by their packed keys) and closes the gaps.
void CompactKeywords(FileRecord& record);

// The file name packed into the length of key 1.
engine::KeyString NameKey(std::string_view name);
// Key k of the record for k = 1 to 5; empty for key 5 without uploader and for any other k.
engine::KeyString BuildKey(const FileRecord& record, int k);
// The same with key 1, NameKey(record.FileName()), already at hand: the keys that hold the name
// take it from there instead of packing the name again.
engine::KeyString BuildKey(const FileRecord& record, int k, const engine::KeyString& nameKey);
// The key 6 entry of one keyword; empty for an empty keyword.
engine::KeyString KeywordKey(std::string_view keyword);

// One index entry of a stored file: its key number and its key.
struct FileEntry {
  int16_t Key = 0;
  engine::KeyString Bytes;
};
// The index entries that a stored record calls for, in the order the importer adds them: keys 1
// to 4, key 5 with an uploader, then one key 6 entry per distinct non-empty keyword (two keywords
// with the same packed key share one entry).
std::vector<FileEntry> FileEntries(const FileRecord& record);

// Adds the entries of `record`, stored as record `number`, to `database` (InsertKey, in the order
// of FileEntries). Stops at the first failure: false, with the engine's status pair telling it.
// REQUIRES: this station holds the write lock.
bool InsertFileKeys(engine::KeyedFile& database, const FileRecord& record, int32_t number);
// The inverse: takes every entry of `record` (stored as `number`) out of `database` (DeleteKey).
// An entry that is not there is counted in `missing` and passed over; any other failure stops it:
// false, with the engine's status pair telling it. REQUIRES: this station holds the write lock.
bool DeleteFileKeys(engine::KeyedFile& database, const FileRecord& record, int32_t number,
                    int& missing);

}  // namespace board
