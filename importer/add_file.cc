#include "importer/add_file.h"

#include <array>
#include <optional>
#include <string>

#include "board/database.h"
#include "board/keys.h"
#include "board/lock_share.h"
#include "engine/dos_file.h"
#include "engine/insert.h"
#include "engine/lock/write_lock.h"
#include "engine/records.h"
#include "engine/search.h"
#include "engine/state.h"
#include "engine/status.h"
#include "importer/import_database.h"
#include "importer/log.h"
#include "platform/clock.h"
#include "platform/host_info.h"
#include "platform/text.h"

namespace importer {
namespace {

constexpr int kLastPlainKey = board::kUploaderKeyNumber;  // keys 1 .. 5: one entry a record at most

// The grouped commits: the longest age of a group in microseconds (0: no grouping), and the start
// of the open group (-1: none open).
int64_t groupMicroseconds = 0;
int64_t groupStarted = -1;

// Whether the lock stays held after a file for the next one of its group, which opens with the
// group's first file.
bool GroupGoesOn(const engine::KeyedFile& database) {
  if (groupMicroseconds == 0) return false;
  const int64_t now = platform::MonotonicMicroseconds();
  if (groupStarted < 0) groupStarted = now;
  if (now - groupStarted < groupMicroseconds && engine::ChangeHasRoom(database)) return true;
  groupStarted = -1;
  return false;
}

// What a file needs under the lock, made before it is taken: the key of the duplicate look-up
// (the name as given) and every key of the record to store (its name in capitals, its keywords
// compacted). An empty key has no entry.
struct PreparedFile {
  std::string GivenName;  // for the duplicate's log line
  engine::KeyString LookupKey;
  std::array<engine::KeyString, kLastPlainKey> Keys;  // keys 1 .. 5
  std::array<engine::KeyString, board::kKeywordCount> KeywordKeys;
};

void PrepareFile(board::FileRecord& record, PreparedFile& prepared) {
  prepared.GivenName = std::string(record.FileName());
  prepared.LookupKey = board::NameKey(record.FileName());
  // The name is packed once for the keys that hold it, again only when the capitals changed it.
  record.SetFileName(board::UpperCase(prepared.GivenName));
  const engine::KeyString nameKey = record.FileName() != prepared.GivenName
                                        ? board::NameKey(record.FileName())
                                        : prepared.LookupKey;
  board::CompactKeywords(record);
  for (int k = board::kNameKeyNumber; k <= kLastPlainKey; ++k) {
    prepared.Keys[static_cast<size_t>(k - 1)] = board::BuildKey(record, k, nameKey);
  }
  for (int j = 1; j <= board::kKeywordCount; ++j) {
    const std::string_view keyword = record.Keyword(j);
    prepared.KeywordKeys[static_cast<size_t>(j - 1)] =
        keyword.empty() ? engine::KeyString{} : board::KeywordKey(keyword);
  }
}

void InsertKeys(engine::KeyedFile& database, const board::FileRecord& record, int32_t number,
                const PreparedFile& prepared) {
  for (int k = board::kNameKeyNumber; k <= kLastPlainKey; ++k) {
    const engine::KeyString& key = prepared.Keys[static_cast<size_t>(k - 1)];
    if (key.Length == 0) continue;
    engine::InsertKey(database, static_cast<int16_t>(k), number, key.View());
    if (!engine::EngineOk) {
      LogEngineError("Error Adding key number: " + NumberText(k) + " Error = ");
    }
  }
  for (int j = 1; j <= board::kKeywordCount; ++j) {
    const engine::KeyString& key = prepared.KeywordKeys[static_cast<size_t>(j - 1)];
    if (key.Length == 0) continue;
    engine::InsertKey(database, board::kKeywordKeyNumber, number, key.View());
    // Compacting keeps two equal keywords in one case (GAME GAME GAME gives GAME, GAME): the
    // second entry of the same keyword and record is already there, which is what was wanted.
    if (!engine::EngineOk && engine::EngineError != engine::kDuplicateKey) {
      LogEngineError("Error Adding Keyword: " + std::string(record.Keyword(j)) + " Error = ");
    }
  }
}

// On a network, the pages the change will look at are read before the lock is taken (see
// engine::WarmKeyPath), so that the hold reads as few as it can: the duplicate look-up's path and
// each new entry's.
void WarmPaths(engine::KeyedFile& database, const PreparedFile& prepared) {
  engine::WarmKeyPath(database, board::kNameKeyNumber, prepared.LookupKey);
  for (int k = board::kNameKeyNumber; k <= kLastPlainKey; ++k) {
    const engine::KeyString& key = prepared.Keys[static_cast<size_t>(k - 1)];
    if (key.Length == 0) continue;
    if (k == board::kNameKeyNumber && key.View() == prepared.LookupKey.View()) continue;
    engine::WarmKeyPath(database, static_cast<int16_t>(k), key);
  }
  for (const engine::KeyString& key : prepared.KeywordKeys) {
    if (key.Length != 0) engine::WarmKeyPath(database, board::kKeywordKeyNumber, key);
  }
}

// StoreFile with the file prepared.
bool StorePrepared(engine::KeyedFile& database, const board::FileRecord& record,
                   const PreparedFile& prepared) {
  int32_t number = 0;
  engine::LookupKey(database, board::kNameKeyNumber, number, prepared.LookupKey.View());
  if (engine::EngineOk) {
    WriteLog("Duplicate File : " + prepared.GivenName);
    return false;
  }
  // Only a name that is not there makes a new file: a look-up that failed otherwise (a damaged
  // page on the way, a read error) cannot tell that the file is new, and storing it would build
  // on what it could not read.
  if (engine::EngineError != engine::kKeyNotFound) {
    LogEngineError("Attempted to look up file. Error = ");
  }
  engine::AppendVarRecord(database, number, record.Stored());
  if (!engine::EngineOk) LogEngineError("Attempted to add record. Error = ");
  InsertKeys(database, record, number, prepared);
  return true;
}

}  // namespace

bool StoreFile(engine::KeyedFile& database, board::FileRecord& record) {
  PreparedFile prepared;
  PrepareFile(record, prepared);
  return StorePrepared(database, record, prepared);
}

bool AddFile(board::FileRecord& record, const board::WaitNotice& waiting) {
  engine::KeyedFile& database = *board::FileDatabase();
  PreparedFile prepared;  // everything that needs no lock, before it is taken
  PrepareFile(record, prepared);
  // The pause the share asks for comes first, then the pages are read, right before the lock is
  // asked for (LockForChange pauses again only when the reading ran into another program's turn).
  board::BeforeLock();
  WarmPaths(database, prepared);
  board::LockForChange(database, waiting);
  if (!engine::EngineOk) LogEngineError("Attempted to Lock Database. Error = ");
  board::AfterLock(database);
  const bool added = StorePrepared(database, record, prepared);
  if (GroupGoesOn(database)) return added;  // the lock stays for the group's next file
  // The unlock writes the change: a file whose pages never reached the disk is not added, and the
  // run must not go on as if it were (the exit handler leaves the journal or the modified byte for
  // the next station to find).
  engine::UnlockKeyedFile(database);
  if (!engine::EngineOk) LogEngineError("Attempted to Unlock Database. Error = ");
  board::AfterUnlock();
  return added;
}

void StartGroupedCommits() {
  groupStarted = -1;
  groupMicroseconds = 0;
  const engine::KeyedFile* database = board::FileDatabase();
  if (database == nullptr || !engine::SingleUser()) return;
  // Open mode 1 keeps no journal: the records of a group cut off by a power cut could reach the
  // disk with gaps between them, which no rebuild tells from files. It commits every file.
  if (!database->Journaled) return;
  int32_t milliseconds = kDefaultGroupMilliseconds;
  if (const std::optional<std::string> setting = platform::Setting(kGroupMillisecondsSetting)) {
    const std::optional<int32_t> parsed = platform::ParseNumber(platform::Trim(*setting));
    if (!parsed || *parsed < 0 || *parsed > kLongestGroupMilliseconds) {
      WriteFatalLog(std::string(kGroupMillisecondsSetting) +
                    " must be a number of milliseconds from 0 to 10000: " + *setting);
    }
    milliseconds = *parsed;
  }
  groupMicroseconds = int64_t{milliseconds} * 1000;
}

void EndGroupedCommits() {
  groupMicroseconds = 0;
  if (groupStarted < 0) return;
  groupStarted = -1;
  engine::UnlockKeyedFile(*board::FileDatabase());
  if (!engine::EngineOk) LogEngineError("Attempted to Unlock Database. Error = ");
  board::AfterUnlock();
}

bool GroupOpen() { return groupStarted >= 0; }

}  // namespace importer
