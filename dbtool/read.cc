/*
 * Opens the database for looking, changing or repairing, and walks one key of its index to hand
 * out the records that fit a query. A query is a key number, a key to start from and the number of
 * leading bits that must agree; WalkQuery begins at that key and stops at the first entry whose
 * bits differ. Each step of the walk runs inside InReadBracket, which takes the slot lock anew.
 * The engine tells its outcome in a shared status (EngineOk, EngineError), so a code is copied
 * before further engine calls and turned into a ReadFailure for the caller.
 */
#include "dbtool/read.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "board/database.h"
#include "board/keys.h"
#include "engine/engine.h"
#include "engine/key_encoding.h"
#include "engine/keyed_file_open.h"
#include "engine/record_reader.h"
#include "engine/search.h"
#include "engine/status.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "platform/text.h"

namespace dbtool {
namespace {

constexpr size_t kBitsPerByte = 8;
constexpr size_t kAreaPrefixBits = 2 * kBitsPerByte;  // EncodeIntKey(FileArea) leads key 2
constexpr size_t kKeyCharacterBits = 6;               // a character of a packed text key

// An empty key names no entry (every entry of these keys has the key's full length): it is
// matched on one byte more than it has, which no entry can give.
KeyQuery Exact(int16_t key, const engine::KeyString& bytes) {
  // A key of 5 bytes asks for 40 bits. An empty one asks for 8 rather than 0, since 0 bits would
  // match every entry, as AllFilesQuery wants.
  return {key, bytes, std::max<size_t>(bytes.Length, 1) * kBitsPerByte};
}

// Compares whole bytes first, then the leading bits of the one after them. For 30 bits that is 3
// bytes and 6 bits under the mask 0xFC; for 0 bits nothing is compared and every key matches.
bool Matches(const KeyQuery& query, const engine::KeyString& key) {
  const size_t whole = query.PrefixBits / kBitsPerByte;
  const size_t rest = query.PrefixBits % kBitsPerByte;
  const size_t bytes = whole + (rest > 0 ? 1 : 0);
  const std::string_view wanted = query.From.View().substr(0, bytes);
  const std::string_view have = key.View().substr(0, bytes);
  // A key shorter than the prefix matches only an identical one. Returning here also keeps
  // have[whole] and wanted[whole] below within their texts.
  if (have.size() != bytes || wanted.size() != bytes) return have == wanted;
  if (have.substr(0, whole) != wanted.substr(0, whole)) return false;
  if (rest == 0) return true;
  const auto mask = static_cast<uint8_t>(0xFF << (kBitsPerByte - rest));
  return (static_cast<uint8_t>(have[whole]) & mask) == (static_cast<uint8_t>(wanted[whole]) & mask);
}

}  // namespace

ReadFailure OpenFailure(const std::string& spec) {
  // Copied before DescribeOpenRefusal runs, so that the message tells the code of the open itself.
  const int16_t code = engine::EngineError;
  const board::OpenRefusal refusal = board::DescribeOpenRefusal(spec);
  ReadFailure failure;
  failure.Busy = refusal.Busy;
  if (refusal.Named) {
    failure.Text = "the database " + spec + " cannot be opened (error " +
                   platform::NumberText(code) + "): " + refusal.Text;
  } else if (code == engine::kIndexOpenFailedOrModified) {
    // The number is spelled out in the text and has to agree with kIndexOpenFailedOrModified. One
    // code covers several causes, so the message names them all and leaves it to the check to tell
    // them apart.
    failure.Text = "the database " + spec + " cannot be opened (error 10010): its index file " +
                   engine::NameKeyedFile(spec).Index +
                   " is missing or unreadable, or a change was cut off before it was finished; "
                   "`trzint-db check` tells which, `trzint-db rebuild` repairs it";
  } else {
    failure.Text = "the database " + spec + " cannot be opened (error " +
                   platform::NumberText(code) + ": " + refusal.Text + ")";
  }
  return failure;
}

// Tries up to kLockAttempts times, with a pause before each try but the first. Only kDosError with
// the files still in place is tried again; any other failure returns at once with its code. When
// the tries run out the code becomes kLookupDosError, which WalkQuery reports as busy. The outcome
// is in the engine's status, so callers must test EngineOk.
void InReadBracket(engine::KeyedFile& file, const std::function<void()>& step) {
  for (int attempt = 1; attempt <= board::kLockAttempts; ++attempt) {
    if (attempt > 1) platform::SleepMilliseconds(board::RetryPauseMs(attempt));
    // The synchronisation is a step of the protocol: it reads the status it finds.
    engine::ClearStatus();
    if (engine::ReadUnderSlotLock(file, step)) return;
    if (engine::EngineError != engine::kDosError || engine::RemovedWhileOpen()) return;
  }
  engine::Fail(engine::kLookupDosError);
}

// With 0 bits to match, the walk covers the whole key. The area leads this key, so the files come
// grouped by area.
KeyQuery AllFilesQuery() { return {board::kAreaNameKeyNumber, engine::KeyString(), 0}; }

// Only the two area bytes are given and compared, whatever name follows them in the entry.
KeyQuery AreaQuery(uint16_t area) {
  return {board::kAreaNameKeyNumber, engine::KeyString::From(engine::EncodeIntKey(area)),
          kAreaPrefixBits};
}

// The whole packed key must agree, so a longer name that merely begins with `name` is not found;
// NamePrefixQuery does that.
KeyQuery NameQuery(std::string_view name) {
  return Exact(board::kNameKeyNumber, board::NameKey(board::Trim(name)));
}

KeyQuery NamePrefixQuery(std::string_view start) {
  const std::string_view text = board::Trim(start);
  // The packed key of the start alone is the first key that begins with it (the rest is zero).
  const engine::KeyString from = board::NameKey(text);
  // Five characters give 30 bits, so a match may end inside a byte. The smaller value keeps a
  // start longer than the key from asking for bits no entry has; an empty start asks for none and
  // finds every file.
  return {board::kNameKeyNumber, from,
          std::min(text.size() * kKeyCharacterBits, from.Length * kBitsPerByte)};
}

// Blanks are trimmed before the cut, so they use up none of the capacity. A longer word is looked
// up by its first kKeywordCapacity characters.
KeyQuery KeywordQuery(std::string_view keyword) {
  const std::string_view word = board::Trim(keyword);
  return Exact(board::kKeywordKeyNumber,
               board::KeywordKey(word.substr(0, board::kKeywordCapacity)));
}

// The name is set in an otherwise blank record and BuildKey makes the key from it, so the query
// follows the same rules as a key built from a full record.
KeyQuery UploaderQuery(std::string_view uploader) {
  board::FileRecord record;
  record.SetUploader(uploader);
  return Exact(board::kUploaderKeyNumber, board::BuildKey(record, board::kUploaderKeyNumber));
}

bool OpenForReading(const std::string& spec, engine::KeyedFile*& file, ReadFailure& failure,
                    std::vector<std::string>* notes) {
  // A writer holds the gate of the dialog file for the whole of one addition.
  const auto open = [&](void (*opener)(engine::KeyedFile*&, std::string_view)) {
    board::RetryPaced(
        [&] {
          // Repeated before each try, so that the refusal of an earlier try is not taken for that
          // of the last.
          engine::ForgetRefusedOpen();
          opener(file, spec);
        },
        board::OpenWorthRetrying);
  };
  open(engine::OpenKeyedFile);
  // Only a refusal of access leads to the second way of opening; any other error goes straight to
  // the failure.
  if (!engine::EngineOk && engine::AccessRefused()) {
    // Another user's database, or a copy nobody may change: looked at without a byte written.
    open(engine::OpenKeyedFileForLooking);
    // The note is made after the open has succeeded, because LookNote describes the station the
    // engine holds at that moment. `notes` may be null.
    if (engine::EngineOk && notes != nullptr)
      notes->push_back(LookNote(file->DialogFile.Handle >= 0));
  }
  if (engine::EngineOk) return true;
  failure = OpenFailure(spec);
  return false;
}

// Reads the engine's current station values, so it fits only the open just made. A limit of 0 is
// tested first and decides the text whether or not there is a dialog file.
std::string LookNote(bool haveDialog) {
  if (engine::StationLimit == 0) {
    return "the database cannot be written by this user: it is read under a shared lock of its "
           "files, which keeps every program that writes out until the look ends, and nothing is "
           "written";
  }
  if (haveDialog) {
    return "the database cannot be written by this user: it is read as a reading station, with "
           "the slot lock of station " +
           platform::NumberText(engine::StationNumber) +
           " held as a shared lock for each step, and nothing is written";
  }
  return "the database cannot be written by this user and has no dialog file, so nothing can be "
         "locked: no station has it open now, and the files are read without locks (a station "
         "that opens it meanwhile may change what is shown)";
}

// An empty result means there is nothing to tell; that includes a file opened without a lock
// object.
std::string StaleLookNote(const engine::KeyedFile& file) {
  if (file.Lock == nullptr || !file.Lock->LookMayBeStale) return "";
  return "the dialog file " + file.DialogFile.Name +
         " is not in normal form: a change was cut off, and only a program that may write the "
         "database rolls it back; what is shown may be out of date";
}

// Unlike the other opens, this one also tries again after kLockFailed, since a reader's slot lock
// is soon released.
bool OpenForRepair(const std::string& spec, engine::KeyedFile*& file,
                   engine::DialogRepair dialogRepair, std::string_view purpose,
                   ReadFailure& failure) {
  // Writers hold the gate for one addition at a time, readers their slots for one step.
  board::RetryPaced(
      [&] {
        engine::ForgetRefusedOpen();
        engine::OpenKeyedFileForRepair(file, spec, board::kFileKeys, dialogRepair);
      },
      [](int16_t code) { return board::OpenWorthRetrying(code) || code == engine::kLockFailed; });
  if (engine::EngineOk) return true;
  const int16_t code = engine::EngineError;
  failure = OpenFailure(spec);
  if (code == engine::kLockFailed) {
    failure = {"the database " + spec + " stays locked by readers (error 10330): " +
                   std::string(purpose) + " waits for no station to read or write",
               true};
  } else if (!board::DescribeOpenRefusal(spec).Named) {
    // Only the text is replaced; Busy stays as OpenFailure set it.
    failure.Text = std::string(purpose) + " cannot take the database " + spec + " (error " +
                   platform::NumberText(code) + ": " + engine::EngineErrorText(code) + ")";
  }
  engine::ClearStatus();
  return false;
}

bool OpenDatabase(const std::string& spec, uint8_t openMode, engine::KeyedFile*& file,
                  ReadFailure& failure) {
  // A writer holds the gate of the dialog file for the whole of one addition.
  board::RetryPaced(
      [&] {
        engine::ForgetRefusedOpen();
        if (openMode == board::kJournaledOpen) {
          engine::OpenKeyedFileJournaled(file, spec);
        } else {
          engine::OpenKeyedFile(file, spec);
        }
      },
      board::OpenWorthRetrying);
  // Set for every open, on or off, so that the choice made for an earlier database does not carry
  // over.
  engine::SetCommitOnFirstChange(openMode == board::kCommitOnFirstChange);
  if (engine::EngineOk) return true;
  failure = OpenFailure(spec);
  engine::ClearStatus();
  return false;
}

// Accepts null, so it can follow an open that failed. The status is cleared last, so that no code
// from the reading or the close meets the next caller.
void CloseAfterReading(engine::KeyedFile*& file) {
  if (file != nullptr) engine::CloseKeyedFile(file);
  engine::ClearStatus();
}

// Returns false only with `failure` filled in. A walk that reached its end, was stopped by a
// signal or was ended by `found` returns true, and `interrupted` marks the signal. `key` and
// `number` carry the place from one bracket to the next, so each step can go on from the last
// entry.
bool WalkQuery(engine::KeyedFile& file, const KeyQuery& query,
               const std::function<bool(int32_t number, const board::FileRecord& record)>& found,
               ReadFailure& failure, bool& interrupted) {
  interrupted = false;
  engine::KeyString key = query.From;
  int32_t number = std::numeric_limits<int32_t>::min();  // before every entry of the same key
  bool first = true;
  bool ended = false;
  std::vector<uint8_t> bytes;
  board::FileRecord record;
  while (!ended) {
    // Looked at between steps, so a signal never cuts a record short.
    if (platform::PendingSignal() != 0) {
      interrupted = true;
      return true;
    }
    InReadBracket(file, [&] {
      bool stepped = false;
      if (first) {
        // The first step finds its place; on a unique key the search may hit the entry itself.
        stepped = engine::FindKey(file, query.Key, number, key);
        if (!stepped && engine::EngineError != 0) return;
        // Cleared only after the search went through, so a step that has to be repeated searches
        // again.
        first = false;
      }
      if (!stepped && !engine::NextKey(file, query.Key, number, key)) {
        if (engine::EngineError == engine::kNoFurtherKey) {
          // Running out of keys is the normal end; left set, the status would be taken for a
          // failure below.
          engine::ClearStatus();
          ended = true;
        }
        return;
      }
      // The index is in key order, so entries that share the prefix lie together and the first one
      // that differs ends the walk.
      if (!Matches(query, key)) {
        ended = true;
        return;
      }
      // Read in the same bracket as its entry: the record is whole, and what the entry names.
      engine::ReadVarRecord(file, number, bytes);
      if (!engine::EngineOk) return;
      // The same record object serves every step. Clearing it first keeps the end of a longer
      // record from showing behind a shorter one; bytes beyond its fixed size are dropped.
      record.Clear();
      std::copy_n(bytes.begin(), std::min(bytes.size(), record.Bytes.size()), record.Bytes.begin());
    });
    if (!engine::EngineOk) {
      const int16_t code = engine::EngineError;
      failure.Busy = code == engine::kLookupDosError;
      // Asked before the code is put into words, because a removed file explains the error better
      // than its number does.
      if (const std::string removed = engine::FileRemovedWhileOpen(file); !removed.empty()) {
        failure.Text = board::RemovedText(removed);
        return false;
      }
      failure.Text = code == engine::kLookupDosError
                         ? "another station keeps the database locked (the slot lock stays refused)"
                         : "reading key " + platform::NumberText(query.Key) + " failed at record " +
                               platform::NumberText(number) + " (error " +
                               platform::NumberText(code) + ": " + engine::EngineErrorText(code) +
                               "); `trzint-db check` shows the damage";
      return false;
    }
    // `found` runs outside the bracket, so slow output does not lengthen the locked step. It is
    // skipped once the walk has ended, as no new record was read then.
    if (!ended && !found(number, record)) ended = true;
  }
  return true;
}

}  // namespace dbtool
