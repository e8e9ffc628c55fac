// Reading the file database through its keys, as a reading station, for the database tool.
//
// The database is opened as every station opens it (OpenKeyedFile), tried again with paced pauses
// while a writer holds the dialog file's gate. Every step through a key runs in the read bracket
// of the lock protocol: this station's slot lock is taken (a refusal, 10140, means a writer is at
// work and is tried again after a short pause), the changes other stations published are applied
// (their cached pages dropped), the next entry is found and its record read, and the slot lock is
// released. A writer holds the table lock over every slot for the whole of one addition, so a
// step never meets a file half added. Between two steps writers may add files; the next step
// finds its place again from the entry it returned last (ReestablishPosition).
//
// Look-ups follow the keys' own matching: the key is built from the text with NameKey,
// KeywordKey or the uploader's key, so letter case and characters outside the key alphabet do
// not count. A keyword is cut to its first 10 characters, as keywords are when they are chosen.
//
// Only on a network (types 1 to 7) are there locks: without a network (type 0) nothing keeps a
// writer out, and the tool must not read beside a running import.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "board/file_record.h"
#include "engine/key_string.h"
#include "engine/keyed_file.h"
#include "engine/repair.h"

namespace dbtool {

// Entries of one key: those whose first `PrefixBits` bits equal those of `From`, starting at the
// first entry not before `From`; PrefixBits 0 walks the key from `From` to its end. (The text keys
// pack a character into 6 bits, so the start of a name ends inside a byte.)
struct KeyQuery {
  int16_t Key = 0;
  engine::KeyString From;
  size_t PrefixBits = 0;
};

KeyQuery AllFilesQuery();                           // key 2 from its start: by area, then by name
KeyQuery AreaQuery(uint16_t area);                  // key 2, the entries of one area
KeyQuery NameQuery(std::string_view name);          // key 1
KeyQuery NamePrefixQuery(std::string_view start);   // key 1, the names that begin with `start`
KeyQuery KeywordQuery(std::string_view keyword);    // key 6
KeyQuery UploaderQuery(std::string_view uploader);  // key 5

// Why a read failed: the message, and whether another station keeping the database locked was the
// cause (the read may then simply be tried again later).
struct ReadFailure {
  std::string Text;
  bool Busy = false;
};

// Opens the database for reading. False with a message (the 10010 of a database a cut-off change
// left behind names the rebuild). A database this user may not write (its files or its folder
// refuse access) is opened for looking only (engine::OpenKeyedFileForLooking), and `notes` gets
// the line that says how it is read.
bool OpenForReading(const std::string& spec, engine::KeyedFile*& file, ReadFailure& failure,
                    std::vector<std::string>* notes = nullptr);
// How a look at a database this user may not write is read, for a note: in single-user operation
// under shared locks of its files; on a network as a reading station under the lock protocol
// where there is a dialog file (`haveDialog`), else without locks.
std::string LookNote(bool haveDialog);
// The note after a look that may be out of date (LookMayBeStale); empty when there is none.
std::string StaleLookNote(const engine::KeyedFile& file);
void CloseAfterReading(engine::KeyedFile*& file);
// The failure of an open of the database `spec` that the status pair (and the file layer's last
// refused open) reports, in the words of board::DescribeOpenRefusal.
ReadFailure OpenFailure(const std::string& spec);
// Opens the database for a repair under the write lock (engine/repair.h), waiting as a lock
// attempt waits while writers or readers hold it. False with a message that tells why, after
// `purpose` ("the rebuild") when it is none of OpenFailure's reasons.
bool OpenForRepair(const std::string& spec, engine::KeyedFile*& file,
                   engine::DialogRepair dialogRepair, std::string_view purpose,
                   ReadFailure& failure);
// Opens the database for changes as the importer opens it in `openMode` (the board's open modes:
// plain, committing at the first change, journaled); the messages of OpenFailure.
bool OpenDatabase(const std::string& spec, uint8_t openMode, engine::KeyedFile*& file,
                  ReadFailure& failure);

// Runs `step` in the read bracket: this station's slot lock held and other stations' changes
// applied. A refused slot lock (a writer at work) is tried again after a pause. The status pair
// tells the outcome; the bracket's own failure to end is 10341.
void InReadBracket(engine::KeyedFile& file, const std::function<void()>& step);

// Hands every file the query finds, in key order, to `found`, which returns false to end the walk
// there. False with a message when a step fails; true when the walk reached the end of the query,
// `found` ended it, or a signal arrived (`interrupted`).
bool WalkQuery(engine::KeyedFile& file, const KeyQuery& query,
               const std::function<bool(int32_t number, const board::FileRecord& record)>& found,
               ReadFailure& failure, bool& interrupted);

}  // namespace dbtool
