// The same file database in SQLite, as an operator might build it instead: one row per file with
// the uniqueness and order of the six keys as constraints and indexes, and the keywords in a
// table of their own.
//   files(id, name, size, date, key3extra, uploader, description, flags, flag8, area, path)
//     UNIQUE(name)            key 1      UNIQUE(area, name)   key 2
//     INDEX(area, date)       key 3      UNIQUE(flag8, name)  key 4
//     INDEX(uploader)         key 5
//   keywords(file_id, keyword), INDEX(keyword)                key 6
// One file is one transaction: BEGIN IMMEDIATE, look the name up, insert the row and its
// keywords, COMMIT; or, with a group size G, one transaction holds G files one after the other
// (the last one what is left), as a store that commits groups of files does. The listing is read and every record built exactly as the importer does it,
// and placeholders are created the same way: one platform::NewFileFolder per area, read once per
// run, one exclusive create per new file. Only the store differs between the two sides.
#pragma once
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "board/file_record.h"
#include "board/keys.h"
#include "board/listing_line.h"
#include "board/tables.h"
#include "platform/dos_text.h"
#include "platform/host_file.h"
#include "platform/new_file_folder.h"
#include "platform/text.h"
#include "tests/support/generated_board.h"

namespace bench {

enum class SqliteJournal { kRollbackSyncOff, kWalSyncNormal, kRollbackSyncFull };

class SqliteFiles {
 public:
  SqliteFiles(const std::string& path, SqliteJournal journal) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Die("open");
    switch (journal) {
      case SqliteJournal::kRollbackSyncOff:
        Exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF;");
        break;
      case SqliteJournal::kWalSyncNormal:
        Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
        break;
      case SqliteJournal::kRollbackSyncFull:
        Exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
        break;
    }
    Exec(
        "CREATE TABLE IF NOT EXISTS files(id INTEGER PRIMARY KEY, name TEXT NOT NULL, size "
        "INTEGER, date INTEGER, key3extra INTEGER, uploader TEXT, description TEXT, flags "
        "INTEGER, flag8 INTEGER, area INTEGER, path TEXT, UNIQUE(name), UNIQUE(area, name));"
        "CREATE INDEX IF NOT EXISTS files_area_date ON files(area, date, key3extra);"
        "CREATE UNIQUE INDEX IF NOT EXISTS files_flag8_name ON files(flag8, name);"
        "CREATE INDEX IF NOT EXISTS files_uploader ON files(uploader);"
        "CREATE TABLE IF NOT EXISTS keywords(file_id INTEGER NOT NULL, keyword TEXT NOT NULL);"
        "CREATE INDEX IF NOT EXISTS keywords_keyword ON keywords(keyword);");
    Prepare("BEGIN IMMEDIATE", begin_);
    Prepare("COMMIT", commit_);
    Prepare("SELECT id FROM files WHERE name = ?1", lookup_);
    Prepare(
        "INSERT INTO files(name, size, date, key3extra, uploader, description, flags, flag8, "
        "area, path) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        insertFile_);
    Prepare("INSERT INTO keywords(file_id, keyword) VALUES(?1, ?2)", insertKeyword_);
  }
  SqliteFiles(const SqliteFiles&) = delete;
  SqliteFiles& operator=(const SqliteFiles&) = delete;
  ~SqliteFiles() {
    for (sqlite3_stmt* s : {begin_, commit_, lookup_, insertFile_, insertKeyword_}) {
      sqlite3_finalize(s);
    }
    sqlite3_close(db_);
  }

  // Files per transaction from now on (1: each file its own).
  void SetGroupFiles(int64_t files) { groupFiles_ = files < 1 ? 1 : files; }

  // One file in its transaction; false for a name already stored.
  bool AddFile(board::FileRecord& record) {
    if (inGroup_ == 0) Step(begin_);
    const bool duplicate = Lookup(record.FileName());
    if (!duplicate) {
      record.SetFileName(board::UpperCase(record.FileName()));
      board::CompactKeywords(record);
      Text(insertFile_, 1, record.FileName());
      sqlite3_bind_int64(insertFile_, 2, record.FileSize());
      sqlite3_bind_int(insertFile_, 3, record.FileDate());
      sqlite3_bind_int64(insertFile_, 4, record.Key3Extra());
      Text(insertFile_, 5, record.Uploader());
      Text(insertFile_, 6, record.Description());
      sqlite3_bind_int(insertFile_, 7, record.FileFlags());
      sqlite3_bind_int(insertFile_, 8, (record.FileFlags() & 8) != 0 ? 1 : 0);
      sqlite3_bind_int(insertFile_, 9, record.FileArea());
      Text(insertFile_, 10, record.FilePath());
      Step(insertFile_);
      const sqlite3_int64 id = sqlite3_last_insert_rowid(db_);
      for (int j = 1; j <= board::kKeywordCount; ++j) {
        if (record.Keyword(j).empty()) continue;
        sqlite3_bind_int64(insertKeyword_, 1, id);
        Text(insertKeyword_, 2, record.Keyword(j));
        Step(insertKeyword_);
      }
    }
    if (++inGroup_ == groupFiles_) Commit();
    return !duplicate;
  }

  // Commits the transaction that is open, if any.
  void Commit() {
    if (inGroup_ == 0) return;
    Step(commit_);
    inGroup_ = 0;
  }

  // SELECT by name, outside any explicit transaction.
  bool Lookup(std::string_view name) {
    Text(lookup_, 1, name);
    const int rc = sqlite3_step(lookup_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Die("lookup");
    sqlite3_reset(lookup_);
    return rc == SQLITE_ROW;
  }

 private:
  [[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, db_ != nullptr ? sqlite3_errmsg(db_) : "");
    std::exit(1);
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Die("exec");
  }
  void Prepare(const char* sql, sqlite3_stmt*& statement) {
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
      Die("prepare");
    }
  }
  void Step(sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) Die("step");
    sqlite3_reset(statement);
  }
  static void Text(sqlite3_stmt* statement, int index, std::string_view text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }

  sqlite3* db_ = nullptr;
  int64_t groupFiles_ = 1;
  int64_t inGroup_ = 0;  // files in the open transaction
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* lookup_ = nullptr;
  sqlite3_stmt* insertFile_ = nullptr;
  sqlite3_stmt* insertKeyword_ = nullptr;
};

// The import run's work for every line of `board`\CDROM.DIR with SQLite as the store: the
// listing read and cut, the record built and its keywords chosen as the importer does it, the
// file added in its own transaction, the placeholder created in the area's folder. Returns the
// files added.
inline int64_t ImportIntoSqlite(const fs::path& board, SqliteFiles& files) {
  board::AreaTable areas;
  board::DirectoryTable directories;
  const fs::path previous = fs::current_path();
  fs::current_path(board);
  board::LoadAreaTable(areas);
  board::LoadDirectoryTable(directories);
  AssignAreas(directories);
  platform::DosTextFile listing;
  if (listing.Open("CDROM.DIR") != 0) {
    std::fprintf(stderr, "bench: no listing\n");
    std::exit(1);
  }
  board::FileRecord record;
  std::map<uint16_t, platform::NewFileFolder> folders;  // by area number, read at first use
  std::string text;
  int64_t added = 0;
  const std::string uploader = "Bench Sysop";
  do {
    if (listing.ReadLine(text) != 0) break;
    const board::ListingLine line = board::CutListingLine(text);
    if (line.Name.empty() || line.Directory < 1 || line.Directory > directories.DirCount) continue;
    const board::DirEntry& directory = directories.Dir(line.Directory);
    record.Clear();
    record.SetFileSize(line.Size);
    record.SetFileName(board::UpperCase(line.Name));
    record.SetFileDate(line.FileDate);
    record.SetUploader(uploader);
    record.SetDescription(line.Description);
    record.SetFileFlags(0x20);
    record.SetFileArea(directory.AreaNumber);
    record.SetFilePath(std::string(1, directories.CdDrive) + ":" + directory.DirName);
    board::ChooseKeywords(record);
    if (!files.AddFile(record)) continue;
    ++added;
    platform::NewFileFolder& folder = folders[directory.AreaNumber];
    bool folderMissing = false;
    bool existed = false;
    if (!folder.IsOpen() &&
        folder.Open(platform::AddBackslash(areas.Area(directory.AreaNumber).AreaPath),
                    folderMissing) != 0) {
      std::fprintf(stderr, "bench: area folder missing\n");
      std::exit(1);
    }
    if (folder.CreateEmpty(record.FileName(), existed) != 0) {
      std::fprintf(stderr, "bench: placeholder not created\n");
      std::exit(1);
    }
  } while (!listing.AtEnd());
  files.Commit();
  listing.Close();
  fs::current_path(previous);
  return added;
}

}  // namespace bench
