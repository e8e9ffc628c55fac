/*
 * Takes back the files that an import stored, or moves those of one CD directory to another area,
 * and writes the outcome as text or JSON. RemoveImport and MoveDirectory load the directory and
 * area tables into an UndoRun, set the directories' area numbers and then open the database; those
 * numbers decide which listing lines count. EachListedFile hands the accepted lines to
 * RemoveListedFile or MoveListedFile, and both use HandleListedFile to look up, decide and change
 * under one write lock. The placeholder on disk follows after the unlock. Engine calls report
 * through a global status, so a failure's text is built right after the failing step, and that
 * failure ends the run.
 */
#include "dbtool/undo.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iterator>
#include <vector>

#include "board/database.h"
#include "board/file_record.h"
#include "board/keys.h"
#include "board/listing_line.h"
#include "board/lock_share.h"
#include "board/tables.h"
#include "dbtool/output.h"
#include "dbtool/read.h"
#include "engine/byte_order.h"
#include "engine/delete.h"
#include "engine/dos_file.h"
#include "engine/insert.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/write_lock.h"
#include "engine/record_reader.h"
#include "engine/records.h"
#include "engine/search.h"
#include "engine/status.h"
#include "platform/dos_error.h"
#include "platform/dos_text.h"
#include "platform/host_file.h"
#include "platform/runtime.h"
#include "platform/text.h"

namespace dbtool {
namespace {

constexpr size_t kMaxDirectories = 65535;  // directory numbers are 16-bit
constexpr uint8_t kFolderAttribute = 0x10;

// Takes a DOS error code; the errno values of the platform's delete and move calls go through
// DosErrorFromErrno first.
std::string DosFailure(std::string_view name, int dosError) {
  return std::string(name) + ": " + std::string(platform::DosErrorText(dosError));
}

// Reads a directory table in the form of DIR.TXT from `name`: the drive letter in line 1, then
// one directory a line (a file that ends after line 1 still has one, empty, directory).
bool ReadDirectoryTable(const std::string& name, board::DirectoryTable& table, std::string& error) {
  platform::DosTextFile file;
  std::string line;
  int code = file.Open(name);
  if (code == 0) code = file.ReadLine(line);
  // An empty first line gives a space as the drive. The line is also empty when the open failed,
  // but then the function returns false further down.
  table.CdDrive = line.empty() ? ' ' : line[0];
  while (code == 0) {
    code = file.ReadLine(line);
    if (code != 0) break;
    table.Dirs.push_back(board::ParseDirectoryLine(line));
    if (file.AtEnd() || table.Dirs.size() == kMaxDirectories) break;
  }
  // A failing close counts as a failure of the whole read. After an earlier failure the close is
  // skipped, so that the first code is the one reported.
  if (code == 0) code = file.Close();
  if (code != 0) {
    error = DosFailure(name, code);
    return false;
  }
  // The cast cannot wrap, because the loop stops at kMaxDirectories, the largest value of 16 bits.
  table.DirCount = static_cast<uint16_t>(table.Dirs.size());
  return true;
}

// The file a listing line stores, as the import takes the line; nothing for a line that stores
// nothing.
struct ListedFile {
  board::ListingLine Line;
  std::string Name;  // upper case, as stored
  uint16_t Directory = 0;
  uint16_t Area = 0;
};

// Fills `listed` step by step, so after a false return it may be partly filled and must not be
// used.
bool ListedFileOf(const board::ListingLine& line, const board::DirectoryTable& dirs,
                  const board::AreaTable& areas, ListedFile& listed) {
  // Directory numbers count from 1. The range is tested before Dir() is asked for the entry.
  if (line.Name.empty() || line.Directory < 1 || line.Directory > dirs.DirCount) return false;
  const uint16_t area = dirs.Dir(line.Directory).AreaNumber;
  // Area 0 marks a directory whose lines are passed over; MoveDirectory relies on this to leave
  // out the directories it was not asked for.
  if (area == 0 || area > areas.AreaCount) return false;
  listed.Line = line;
  listed.Name = board::UpperCase(line.Name);
  listed.Directory = line.Directory;
  listed.Area = area;
  return board::IsPlainFileName(listed.Name);
}

// Whether `stored` is the record that the line made: the same name, size, date and description
// as the import puts into it (the area is compared by the caller).
bool MadeBy(const board::FileRecord& stored, const ListedFile& listed) {
  // The line's values go through a record of their own and are read back from it. If a field
  // cannot hold a value as the listing has it, both sides of the comparison have been through the
  // same setters, so the stored file still matches.
  board::FileRecord made;
  made.SetFileName(listed.Name);
  made.SetFileSize(listed.Line.Size);
  made.SetFileDate(listed.Line.FileDate);
  made.SetDescription(listed.Line.Description);
  return stored.FileName() == made.FileName() && stored.FileSize() == made.FileSize() &&
         stored.FileDate() == made.FileDate() && stored.Description() == made.Description();
}

std::string EngineFailure(std::string_view what, std::string_view name) {
  // The code is copied before any other engine function is called, so the message has the number
  // of the step that failed. Call this before another engine operation can change the status, and
  // only after UndoRun::Open has succeeded, because the removed-file text dereferences the global
  // database pointer.
  const int16_t code = engine::EngineError;
  if (engine::RemovedWhileOpen())
    return std::string(what) + " " + std::string(name) + ": " +
           engine::FileRemovedWhileOpen(*board::FileDatabase());
  return std::string(what) + " " + std::string(name) + " failed (error " +
         platform::NumberText(code) + ": " + engine::EngineErrorText(code) + ")";
}

// One run over the listing. It holds references to the settings, the request and the report, so
// these must outlive it, and it closes the database file when it ends. ReadTables comes first,
// then the caller sets the area numbers through Directories(), then Open, then EachListedFile.
class UndoRun {
 public:
  UndoRun(const ToolSettings& settings, const UndoRequest& request, UndoReport& report)
      : settings_(settings), request_(request), report_(report) {
    report_.DryRun = request.DryRun;
  }
  UndoRun(const UndoRun&) = delete;
  UndoRun& operator=(const UndoRun&) = delete;
  ~UndoRun() {
    // The pointer is still null when the run ended before or in a failed Open, for instance on a
    // bad table. The global pointer is cleared after the close so that it does not point to a
    // closed file.
    if (file_ != nullptr) CloseAfterReading(file_);
    board::FileDatabase() = nullptr;
  }

  bool ReadTables() {
    return ReadDirectoryTable(request_.Directories, dirs_, report_.Error) &&
           ReadAreaTable(areas_, report_.Error);
  }
  // Given out for writing: the callers put the area numbers in here, and ListedFileOf reads them
  // for each line.
  board::DirectoryTable& Directories() { return dirs_; }
  const board::AreaTable& Areas() const { return areas_; }

  bool Open() {
    ReadFailure failure;
    // A dry run opens plainly whatever the configuration says, and so does a run without a
    // configuration.
    const uint8_t mode = settings_.HaveConfig && !request_.DryRun
                             ? settings_.Config.DatabaseOpenMode()
                             : uint8_t{board::kPlainOpen};
    // A mode other than these three is refused before the lock is configured or the file opened,
    // so an unknown setting leaves the database untouched.
    if (mode != board::kPlainOpen && mode != board::kCommitOnFirstChange &&
        mode != board::kJournaledOpen) {
      report_.Error = "unknown database open mode " + platform::NumberText(mode) +
                      " in the board's configuration";
      return false;
    }
    // The lock is shared with the board and with our other programs as the import shares it.
    if (std::string refused = board::ConfigureLockShare(); !refused.empty()) {
      report_.Error = std::move(refused);
      return false;
    }
    if (!OpenDatabase(settings_.DatabaseSpec, mode, file_, failure)) {
      report_.Error = failure.Text;
      // Busy is passed on beside the text, so that a caller can tell a locked database from a
      // broken one without reading the message.
      report_.Busy = failure.Busy;
      return false;
    }
    // Set only after a successful open; EngineFailure reads the database through this global.
    board::FileDatabase() = file_;
    return true;
  }

  // Calls `each` for every file the listing's lines store, until it returns false or a signal
  // arrives. False when the listing cannot be read (report_.Error).
  bool EachListedFile(const std::function<bool(const ListedFile&)>& each) {
    platform::DosTextFile listing;
    if (const int code = listing.Open(request_.Listing); code != 0) {
      report_.Error = DosFailure(request_.Listing, code);
      return false;
    }
    std::string text;
    while (!listing.AtEnd()) {
      if (const int code = listing.ReadLine(text); code != 0) {
        report_.Error = DosFailure(request_.Listing, code);
        return false;
      }
      ListedFile listed;
      if (!ListedFileOf(board::CutListingLine(text), dirs_, areas_, listed)) continue;
      // A callback that stops with an error in the report makes the whole call false; one that
      // stops without an error ends the run normally.
      if (!each(listed)) return report_.Error.empty();
      // Tested after the callback, so the current file is finished, placeholder included, before
      // the run ends. The result is still true: an interrupted run is told by Interrupted, not by
      // Error.
      if (platform::PendingSignal() != 0) {
        report_.Interrupted = true;
        break;
      }
    }
    (void)listing.Close();
    return true;
  }

  // The stored file of `name`: `found`, with its number and its record. Under the write lock, or
  // (a dry run) in the read bracket of a reading station.
  bool FindStored(const std::string& name, int32_t& number, board::FileRecord& record,
                  bool& found) {
    // A name that is not in the index is no failure: the function returns true with `found` false
    // and a cleared record. False means that the engine failed, with the text in the report.
    const engine::KeyString key = board::NameKey(name);
    std::vector<uint8_t> bytes;
    const auto find = [&] {
      // Reset inside the lambda, so that a search starts from 0 and not from a number left by an
      // earlier one.
      number = 0;
      found = engine::FindKey(*file_, board::kNameKeyNumber, number, key);
      if (!found) return;
      engine::ReadVarRecord(*file_, number, bytes);
    };
    // A file that has a lock which is not held is read in the bracket. With the lock held, as
    // UnderWriteLock arranges it, or with no lock at all, the search runs directly.
    if (file_->Lock != nullptr && !file_->Lock->Locked) {
      InReadBracket(*file_, find);
    } else {
      // Clears what an earlier call may have left, since the test of EngineError below would take
      // an old code for a failure of this lookup.
      engine::ClearStatus();
      find();
    }
    if (engine::EngineError != 0) {
      report_.Error = EngineFailure("reading", name);
      return false;
    }
    // Cleared first, because the stored bytes may be fewer than the record holds; the rest must
    // not keep data of another file. The copy length is the smaller of both sizes, so a longer
    // stored record cannot run past the end of Bytes.
    record.Clear();
    std::copy_n(bytes.begin(), std::min(bytes.size(), record.Bytes.size()), record.Bytes.begin());
    return true;
  }

  // Runs `change` under a write lock of its own, taken as the importer takes it.
  bool UnderWriteLock(const std::string& name, const std::function<bool()>& change) {
    // When the lock is not obtained, neither `change` nor the AfterLock and AfterUnlock steps run.
    // Once it is held, the unlock is reached whatever `change` returns.
    engine::KeyedFile& file = *file_;
    board::LockForChange(file);
    if (!engine::EngineOk) {
      const int16_t code = engine::EngineError;
      // Only a failed lock attempt counts as busy; the other codes are errors that waiting does
      // not explain.
      report_.Busy = code == engine::kLockFailed;
      report_.Error = code == engine::kIndexOpenFailedOrModified
                          ? "the database " + settings_.DatabaseSpec +
                                " is refused (error 10010): a change was cut off before it was "
                                "finished; `trzint-db rebuild` repairs it"
                          : EngineFailure("locking the database for", name);
      return false;
    }
    board::AfterLock(file);
    // The result is kept until after the unlock, because returning here on a failure would leave
    // the database locked for the other stations.
    const bool changed = change();
    engine::UnlockKeyedFile(file);
    board::AfterUnlock();
    // `change` has put its own error in the report, so the status of the unlock is not written
    // over it.
    if (!changed) return false;
    if (!engine::EngineOk) {
      report_.Error = EngineFailure("unlocking the database after", name);
      return false;
    }
    return true;
  }

  // Valid only after Open has returned true; before that the pointer is null.
  engine::KeyedFile& File() { return *file_; }
  UndoReport& Report() { return report_; }
  const UndoRequest& Request() const { return request_; }

  // The placeholder of `name` in the folder of area `area`, as the board names it.
  std::string PlaceholderName(uint16_t area, const std::string& name) const {
    // An area outside the table gives an empty name, which the placeholder functions treat as a
    // missing file.
    if (area < 1 || area > areas_.AreaCount) return {};
    return platform::AddBackslash(areas_.Area(area).AreaPath) + name;
  }

 private:
  const ToolSettings& settings_;
  const UndoRequest& request_;
  UndoReport& report_;
  board::DirectoryTable dirs_;
  board::AreaTable areas_;
  // Null until Open succeeds; the destructor closes it.
  engine::KeyedFile* file_ = nullptr;
};

// Deletes the placeholder when it is still an empty plain file.
void RemovePlaceholder(UndoFile& done) {
  bool folderMissing = false;
  uint8_t attributes = 0;
  uint64_t length = 0;
  // Attributes that cannot be read count as no placeholder, whatever the reason, so this is not
  // reported as an error.
  if (done.PlaceholderName.empty() ||
      platform::GetAttributes(done.PlaceholderName, attributes, folderMissing) != 0) {
    done.Placeholder = PlaceholderAction::kMissing;
    return;
  }
  // Anything that is not proven to be an empty file stays: a folder, a file with contents, and a
  // file whose length cannot be read. A file of 1 byte is kept; one of 0 bytes goes on to the
  // delete.
  if ((attributes & kFolderAttribute) != 0 ||
      platform::GetFileLength(done.PlaceholderName, length, folderMissing) != 0 || length > 0) {
    done.Placeholder = PlaceholderAction::kKept;
    return;
  }
  if (const int e = platform::DeleteFile(done.PlaceholderName, folderMissing); e != 0) {
    done.Placeholder = PlaceholderAction::kFailed;
    done.Error = DosFailure(done.PlaceholderName, platform::DosErrorFromErrno(e, folderMissing));
    return;
  }
  done.Placeholder = PlaceholderAction::kDone;
}

// Moves the placeholder to the folder of the new area; a name there already stays, and so does
// the old file.
void MovePlaceholder(UndoFile& done, const std::string& to) {
  bool folderMissing = false;
  // Only the presence of a plain file is tested here, not its length, so unlike in a remove a file
  // with contents is moved too.
  if (done.PlaceholderName.empty() || !platform::PlainFileExists(done.PlaceholderName)) {
    done.Placeholder = PlaceholderAction::kMissing;
    return;
  }
  // The test for an existing name is left to the move itself, so a file that appears there just
  // before the move is not replaced either.
  const int e = platform::MoveFileNoReplace(done.PlaceholderName, to, folderMissing);
  if (e == EEXIST) {
    done.Placeholder = PlaceholderAction::kKept;
    done.Error = to + " is there already";
  } else if (e != 0) {
    done.Placeholder = PlaceholderAction::kFailed;
    done.Error = DosFailure(to, platform::DosErrorFromErrno(e, folderMissing));
  } else {
    done.Placeholder = PlaceholderAction::kDone;
    // Changed only on success, so the report names the place where the file is now: the new folder
    // after a move, the old one when it was kept.
    done.PlaceholderName = to;
  }
}

// The action stays at its default, not stored, until the lookup decides otherwise.
UndoFile FileOf(const ListedFile& listed) {
  UndoFile file;
  file.Name = listed.Name;
  file.Size = listed.Line.Size;
  file.FileDate = listed.Line.FileDate;
  return file;
}

// The record and its number as found under the lock; the number is what the index entries and the
// record calls need.
struct StoredFile {
  int32_t Number = 0;
  board::FileRecord Record;
};

// A step of a change: false, with the engine's failure told in the report, when it failed.
bool Stepped(UndoRun& run, bool ok, std::string_view what, std::string_view name) {
  // `ok` is worked out by the caller before this body runs, so the engine's status is still that
  // of the step just made.
  if (!ok) run.Report().Error = EngineFailure(what, name);
  return ok;
}

// One listed file: `decide` tells from the stored file of its name what to do, and `change` does
// it under the write lock (only looked up in a dry run). The stored area of a file that stays is
// noted in `done`.
bool HandleListedFile(UndoRun& run, const ListedFile& listed, UndoFile& done,
                      const std::function<UndoAction(const StoredFile&)>& decide,
                      const std::function<bool(const StoredFile&)>& change) {
  StoredFile stored;
  const auto find = [&] {
    bool found = false;
    if (!run.FindStored(listed.Name, stored.Number, stored.Record, found)) return false;
    // `decide` is called only for a file that was found, so it can rely on a filled record.
    done.Action = found ? decide(stored) : UndoAction::kNotStored;
    // For a file that is changed, `done.Area` keeps the area the caller put in. With area 3
    // expected and the record found in area 8, a file that stays is reported with 8.
    if (found && done.Action != UndoAction::kDone) done.Area = stored.Record.FileArea();
    return true;
  };
  // No write lock is taken here, so FindStored uses its read bracket where the file has a lock.
  if (run.Request().DryRun) return find();
  // Lookup, decision and change share one lock, so no other station can alter the record between
  // them. When the decision is to keep the file, nothing is changed and the result is still true,
  // so the run goes on.
  return run.UnderWriteLock(
      listed.Name, [&] { return find() && (done.Action != UndoAction::kDone || change(stored)); });
}

// One listed file of a remove: its record and entries out, then its placeholder.
bool RemoveListedFile(UndoRun& run, const ListedFile& listed) {
  UndoFile done = FileOf(listed);
  done.Area = listed.Area;
  const bool ok = HandleListedFile(
      run, listed, done,
      [&](const StoredFile& stored) {
        // Both tests must hold: a matching file that has since been put in another area is kept as
        // different.
        return stored.Record.FileArea() == listed.Area && MadeBy(stored.Record, listed)
                   ? UndoAction::kDone
                   : UndoAction::kDiffers;
      },
      [&](const StoredFile& stored) {
        int missing = 0;
        // The index entries go first and the record is freed after them; the other way round,
        // entries could point to a freed record.
        if (!Stepped(run, board::DeleteFileKeys(run.File(), stored.Record, stored.Number, missing),
                     "removing the entries of", listed.Name)) {
          return false;
        }
        engine::DeleteVarRecord(run.File(), stored.Number);
        // The delete's outcome is read from the engine's status.
        return Stepped(run, engine::EngineOk, "freeing the record of", listed.Name);
      });
  // On a failure the file is not added to the report's list; the report's error names it instead.
  if (!ok) return false;
  // The lock has been released by now, so the work on disk does not hold up other stations. A
  // placeholder that cannot be deleted is noted for its file, but neither brings the record back
  // nor ends the run.
  if (done.Action == UndoAction::kDone) {
    done.PlaceholderName = run.PlaceholderName(listed.Area, listed.Name);
    if (!run.Request().DryRun) {
      RemovePlaceholder(done);
    } else if (done.PlaceholderName.empty() || !platform::PlainFileExists(done.PlaceholderName)) {
      // A dry run sets only this value. A placeholder that is there stays at kNone with its name
      // filled in, which PlaceholderText shows as the name alone.
      done.Placeholder = PlaceholderAction::kMissing;
    }
  }
  run.Report().Files.push_back(std::move(done));
  return true;
}

// A move of a plain file: the head section written again with the new area, and the entries of
// the keys that hold the area (2 and 3) exchanged. A change cut off anywhere leaves the record
// wholly old or new (one write), and the rebuild that the refused database calls for indexes it
// as it is.
bool MoveInPlace(UndoRun& run, const StoredFile& stored, const board::FileRecord& moved,
                 std::string_view name) {
  engine::KeyedFile& file = run.File();
  std::vector<uint8_t> head(static_cast<size_t>(file.Descriptor(0).RecordSize));
  // The whole head section is read and only its area field replaced, so the other fields are
  // written back as they were.
  engine::ReadRecord(file, stored.Number, head);
  if (!Stepped(run, engine::EngineOk, "reading the record of", name)) return false;
  engine::StoreUint16(&head[board::kFileAreaOffset], moved.FileArea());
  if (!Stepped(run, engine::WriteRecord(file, stored.Number, head), "writing the record of",
               name)) {
    return false;
  }
  // The record keeps its number, so the entries of the other keys stay right and need no change.
  const auto holdsArea = [](const board::FileEntry& entry) {
    return entry.Key == board::kAreaNameKeyNumber || entry.Key == board::kAreaDateKeyNumber;
  };
  // The old entries are built from the stored record and the new ones from the changed copy. For a
  // move from area 5 to 9, the entries with 5 are taken out and those with 9 put in, all with the
  // same record number.
  for (const board::FileEntry& entry : board::FileEntries(stored.Record)) {
    if (!holdsArea(entry)) continue;
    engine::DeleteKey(file, entry.Key, stored.Number, entry.Bytes.View());
    if (!Stepped(run, engine::EngineOk, "removing the entries of", name)) return false;
  }
  for (const board::FileEntry& entry : board::FileEntries(moved)) {
    if (!holdsArea(entry)) continue;
    engine::InsertKey(file, entry.Key, stored.Number, entry.Bytes.View());
    if (!Stepped(run, engine::EngineOk, "adding the entries of", name)) return false;
  }
  return true;
}

// One listed file of a move: the record in the new area (in place, or anew in a journaled file),
// then the placeholder moved.
bool MoveListedFile(UndoRun& run, const ListedFile& listed) {
  const UndoRequest& request = run.Request();
  UndoFile done = FileOf(listed);
  // Set before the lookup, so a name that is not stored is reported with the area it was expected
  // in.
  done.Area = request.From;
  done.NewArea = request.To;
  const bool ok = HandleListedFile(
      run, listed, done,
      [&](const StoredFile& stored) {
        // Content is compared before the area, so a different file is reported as such wherever it
        // is stored. A file already moved by an interrupted run is found in the new area and
        // becomes kOtherArea, so the same move can be run again.
        if (!MadeBy(stored.Record, listed)) return UndoAction::kDiffers;
        return stored.Record.FileArea() == request.From ? UndoAction::kDone
                                                        : UndoAction::kOtherArea;
      },
      [&](const StoredFile& stored) {
        // A copy, because the stored record is still needed to build the entries that have to be
        // removed.
        board::FileRecord moved = stored.Record;
        moved.SetFileArea(request.To);
        if (!run.File().Journaled) return MoveInPlace(run, stored, moved, listed.Name);
        // The journal keeps no data record: the record is stored anew, and a change that stops
        // anywhere rolls back to the old one, whose sections are freed last.
        int32_t newNumber = 0;
        engine::AppendVarRecord(run.File(), newNumber, moved.Stored());
        if (!Stepped(run, engine::EngineOk, "storing the moved record of", listed.Name)) {
          return false;
        }
        int missing = 0;
        // The record has a new number here, so the entries of every key are replaced, not just
        // those that hold the area.
        if (!Stepped(run, board::DeleteFileKeys(run.File(), stored.Record, stored.Number, missing),
                     "removing the entries of", listed.Name) ||
            !Stepped(run, board::InsertFileKeys(run.File(), moved, newNumber),
                     "adding the entries of", listed.Name)) {
          return false;
        }
        engine::DeleteVarRecord(run.File(), stored.Number);
        return Stepped(run, engine::EngineOk, "freeing the old record of", listed.Name);
      });
  if (!ok) return false;
  if (done.Action == UndoAction::kDone) {
    // The name in the old folder; MovePlaceholder changes it once the file has moved.
    done.PlaceholderName = run.PlaceholderName(request.From, listed.Name);
    if (!request.DryRun) {
      MovePlaceholder(done, run.PlaceholderName(request.To, listed.Name));
    } else if (done.PlaceholderName.empty() || !platform::PlainFileExists(done.PlaceholderName)) {
      done.Placeholder = PlaceholderAction::kMissing;
    }
  }
  run.Report().Files.push_back(std::move(done));
  return true;
}

// Only the words for a done file depend on the command and on the dry run.
const char* ActionWord(UndoAction action, bool move, bool dryRun) {
  switch (action) {
    case UndoAction::kDone:
      if (move) return dryRun ? "would move" : "moved";
      return dryRun ? "would remove" : "removed";
    case UndoAction::kDiffers:
    case UndoAction::kOtherArea:
      return "kept";
    case UndoAction::kNotStored:
      return "not stored";
  }
  return "";
}

// The JSON names of the actions, in the order of their enumerators.
constexpr const char* kActionKeys[] = {"done", "differs", "other-area", "not-stored"};
// Indexed by the enumerator's value like the table above, so its order must follow
// PlaceholderAction.
constexpr const char* kPlaceholderKeys[] = {"none", "missing", "done", "kept", "failed"};
// These checks catch an enumerator inserted before the last one without a matching name. They do
// not notice a changed order, nor one added after the last, for which the enumerator named here
// must change too.
static_assert(std::size(kActionKeys) == static_cast<size_t>(UndoAction::kNotStored) + 1);
static_assert(std::size(kPlaceholderKeys) == static_cast<size_t>(PlaceholderAction::kFailed) + 1);

const char* ActionKey(UndoAction action) { return kActionKeys[static_cast<size_t>(action)]; }
const char* PlaceholderKey(PlaceholderAction action) {
  return kPlaceholderKeys[static_cast<size_t>(action)];
}

// What a person reads about one file's placeholder.
std::string PlaceholderText(const UndoFile& file, bool move, bool dryRun) {
  const std::string name = Utf8Text(file.PlaceholderName);
  switch (file.Placeholder) {
    case PlaceholderAction::kNone:
      // In a dry run a name without a result means that the placeholder was found; in a real run
      // kNone means that the file was left alone.
      if (dryRun && !name.empty()) return "placeholder " + name;
      return {};
    case PlaceholderAction::kMissing:
      return "no placeholder";
    case PlaceholderAction::kDone:
      return move ? "placeholder moved to " + name : "placeholder " + name + " deleted";
    case PlaceholderAction::kKept:
      // A move has stored its reason in Error. A remove stores none when it keeps a file, so the
      // reason is written here.
      return move ? "placeholder " + name + " kept: " + Utf8Text(file.Error)
                  : "kept " + name + ": not an empty file";
    case PlaceholderAction::kFailed:
      return "placeholder " + name + " kept: " + Utf8Text(file.Error);
  }
  return {};
}

// Only a count of 1 takes the singular: "0 files", "1 file", "2 files".
std::string Plural(int64_t count, std::string_view one, std::string_view many) {
  return platform::NumberText(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

int64_t UndoReport::Count(UndoAction action) const {
  return std::count_if(Files.begin(), Files.end(),
                       [action](const UndoFile& f) { return f.Action == action; });
}

int64_t UndoReport::Count(PlaceholderAction action) const {
  return std::count_if(Files.begin(), Files.end(),
                       [action](const UndoFile& f) { return f.Placeholder == action; });
}

UndoReport RemoveImport(const ToolSettings& settings, const UndoRequest& request) {
  // Declared before the run, which keeps a reference to it. The early returns below leave Done
  // false, with the reason in Error.
  UndoReport report;
  UndoRun run(settings, request, report);
  // A copy of the request's assignments, to which the assignment files are applied one after the
  // other; the request itself stays as it was.
  std::vector<board::AreaAssignment> assignments = request.Areas;
  for (const std::string& name : request.AssignFiles) {
    if (!board::ReadAreaAssignmentFile(name, assignments, report.Error)) return report;
  }
  // The order matters: the assignments need the directory table, and a wrong one is refused before
  // the database is opened.
  if (!run.ReadTables() ||
      !board::ApplyAreaAssignments(assignments, run.Directories(), report.Error) || !run.Open()) {
    return report;
  }
  report.Done = run.EachListedFile([&](const ListedFile& listed) {
    return RemoveListedFile(run, listed);
  }) && report.Error.empty();
  return report;
}

UndoReport MoveDirectory(const ToolSettings& settings, const UndoRequest& request) {
  UndoReport report;
  UndoRun run(settings, request, report);
  if (!run.ReadTables()) return report;
  board::DirectoryTable& dirs = run.Directories();
  // A result of 0 means no such directory, which is free for this use as the numbers start at 1.
  const uint16_t directory = board::FindDirectory(dirs, request.Directory);
  if (directory == 0) {
    report.Error = "--dir: " + request.Directories + " has no directory " + request.Directory +
                   " (" + platform::NumberText(dirs.DirCount) + " directories)";
    return report;
  }
  if (request.To > run.Areas().AreaCount) {
    report.Error = "--to: FILEAREA.DAT has no area " + platform::NumberText(request.To) + " (" +
                   platform::NumberText(run.Areas().AreaCount) + " areas)";
    return report;
  }
  // The listing's lines of that directory only, taken as the import took them with area A.
  for (int d = 1; d <= dirs.DirCount; ++d) {
    dirs.Dir(d).AreaNumber = d == directory ? request.From : 0;
  }
  // Without this test ListedFileOf would pass over every line, and the run would end as done with
  // nothing moved.
  if (request.From > run.Areas().AreaCount) {
    report.Error = "--from: FILEAREA.DAT has no area " + platform::NumberText(request.From);
    return report;
  }
  if (!run.Open()) return report;
  // The moved record is assembled in the engine's work buffer of variable-length records.
  if (!request.DryRun && !engine::MakeVarBuffer(board::kRecordBufferBytes)) {
    report.Error = "no memory for the record buffer";
    return report;
  }
  report.Done = run.EachListedFile([&](const ListedFile& listed) {
    return MoveListedFile(run, listed);
  }) && report.Error.empty();
  // Reached after a failed or interrupted run as well, since EachListedFile returns here in those
  // cases too.
  engine::FreeVarBuffer();
  return report;
}

void WriteUndoReport(std::ostream& out, bool json, std::string_view command,
                     std::string_view database, const UndoReport& report) {
  const bool move = command == "move";
  if (json) {
    out << "{\"command\":" << JsonText(command) << ",\"database\":" << JsonText(database)
        << ",\"dryRun\":" << JsonBool(report.DryRun) << ",\"done\":" << JsonBool(report.Done)
        << ",\"interrupted\":" << JsonBool(report.Interrupted) << ",\"files\":[";
    for (size_t i = 0; i < report.Files.size(); ++i) {
      const UndoFile& f = report.Files[i];
      out << (i > 0 ? "," : "") << "\n{\"name\":" << JsonString(f.Name) << ",\"size\":" << f.Size
          << ",\"date\":\"" << IsoDateText(f.FileDate) << "\",\"area\":" << f.Area;
      // These fields depend on the run: newArea appears only for a move, and the placeholder's
      // name and error only when they are not empty.
      if (move) out << ",\"newArea\":" << f.NewArea;
      out << ",\"action\":\"" << ActionKey(f.Action) << "\",\"placeholder\":\""
          << PlaceholderKey(f.Placeholder) << "\"";
      if (!f.PlaceholderName.empty()) out << ",\"placeholderName\":" << JsonText(f.PlaceholderName);
      if (!f.Error.empty()) out << ",\"placeholderError\":" << JsonText(f.Error);
      out << "}";
    }
    // A failed placeholder counts as kept, because the file is still where it was. Missing ones
    // are in no total.
    out << "],\"counts\":{\"done\":" << report.Count(UndoAction::kDone)
        << ",\"differs\":" << report.Count(UndoAction::kDiffers)
        << ",\"otherArea\":" << report.Count(UndoAction::kOtherArea)
        << ",\"notStored\":" << report.Count(UndoAction::kNotStored)
        << ",\"placeholdersDone\":" << report.Count(PlaceholderAction::kDone)
        << ",\"placeholdersKept\":"
        << report.Count(PlaceholderAction::kKept) + report.Count(PlaceholderAction::kFailed) << "}";
    if (!report.Error.empty()) out << ",\"error\":" << JsonText(report.Error);
    out << "}\n";
    return;
  }
  out << "Database " << database << (report.DryRun ? " (dry run: nothing is changed)" : "") << "\n";
  // After a failure this lists the files handled before it; the error follows at the end.
  for (const UndoFile& f : report.Files) {
    // Width 13 leaves one space after the longest entry: "would remove" has 12 characters, and so
    // does a full DOS name of 8, a dot and 3.
    std::string line = platform::PadRight(ActionWord(f.Action, move, report.DryRun), 13) +
                       platform::PadRight(Utf8Text(f.Name), 13);
    switch (f.Action) {
      case UndoAction::kDone:
        line +=
            move ? "area " + platform::NumberText(f.Area) + " -> " + platform::NumberText(f.NewArea)
                 : "area " + platform::NumberText(f.Area);
        break;
      case UndoAction::kDiffers:
        line += "the stored file of that name (area " + platform::NumberText(f.Area) +
                ") is not the listing's: another file, kept as it is";
        break;
      case UndoAction::kOtherArea:
        line += "stored in area " + platform::NumberText(f.Area) + ", another area: kept";
        break;
      case UndoAction::kNotStored:
        line += "no file of that name in the database";
        break;
    }
    const std::string placeholder = PlaceholderText(f, move, report.DryRun);
    if (!placeholder.empty()) line += "; " + placeholder;
    out << line << "\n";
  }
  const int64_t done = report.Count(UndoAction::kDone);
  // Names that are not stored are left out of the kept files and get a count of their own.
  const int64_t kept = report.Count(UndoAction::kDiffers) + report.Count(UndoAction::kOtherArea);
  // A dry run of a move may read "Would move 3 files, kept 1 other file, 2 names not in the
  // database."
  out << (report.DryRun ? "Would " : "")
      << (move ? (report.DryRun ? "move " : "Moved ") : (report.DryRun ? "remove " : "Removed "))
      << Plural(done, "file", "files") << ", kept " << Plural(kept, "other file", "other files")
      << ", " << Plural(report.Count(UndoAction::kNotStored), "name", "names")
      << " not in the database";
  // A dry run touches no placeholder, so it has no totals to give.
  if (!report.DryRun) {
    out << "; placeholders: " << report.Count(PlaceholderAction::kDone)
        << (move ? " moved, " : " deleted, ")
        << report.Count(PlaceholderAction::kKept) + report.Count(PlaceholderAction::kFailed)
        << " kept";
  }
  out << ".\n";
  if (report.Interrupted) out << "Stopped by a signal after the file above.\n";
  if (!report.Error.empty()) out << "Stopped: " << report.Error << "\n";
}

}  // namespace dbtool
