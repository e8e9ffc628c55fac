// Undoing an import, and moving the files of one CD directory to another board file area.
//
// Both read the listing (CDROM.DIR) and the directory table (DIR.TXT) that the import read, and
// take the listing's lines as the import takes them: a line without a name, with a directory
// outside DIR.TXT, of a directory without area, with an area beyond FILEAREA.DAT or with a name
// that is no plain file name stored nothing and is passed over.
//
// remove: with the areas the import was given (--area D=A, --assign-file FILE), each line's file
// is looked up by its name; when the stored record is the one the line made (the same name, area,
// size, date and description) its index entries are taken out and its record goes on the data
// file's free chain, and its placeholder in the area's folder is deleted when it is still an empty
// file (kept, and named, otherwise). A stored file of that name that differs (a caller's upload, a
// file of another CD) is kept and named, and so is its file in the area's folder.
//
// move: the files of CD directory D (--dir D) that are stored in area A (--from A) get area B
// (--to B), and the entries of the keys that hold the area (2 and 3) follow. A plain database has
// the record's head section written again in place; a journaled one (open mode 2), whose journal
// keeps no data record, has the record stored anew (a record taken from the free chain or
// appended), all its entries moved to it and the old record put on the free chain last, so that a
// rollback finds the old record whole. The placeholder moves from the old area's folder to the
// new one's (a file of that name there already is never replaced: both are kept, and named).
//
// Every file is changed under a write lock of its own, taken as the importer takes it (paced
// attempts) and released before the next file, so the board's nodes may work in between; the
// unlock publishes the change set as every station's does, and in open mode 2 the change is
// journaled, so that a station that stops in the middle leaves the file to be rolled back whole.
// A signal ends the run after the current file. --dry-run opens the database as a reading station,
// changes nothing anywhere, and tells what would be done.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "board/area_assignment.h"
#include "dbtool/settings.h"

namespace dbtool {

inline constexpr std::string_view kDefaultListing = "CDROM.DIR";
inline constexpr std::string_view kDefaultDirectoryTable = "DIR.TXT";

struct UndoRequest {
  std::string Listing{kDefaultListing};
  std::string Directories{kDefaultDirectoryTable};
  std::vector<board::AreaAssignment> Areas;  // remove: --area, in the order given
  std::vector<std::string> AssignFiles;      // remove: --assign-file
  bool DryRun = false;
  std::string Directory;  // move: --dir
  uint16_t From = 0;      // move: --from
  uint16_t To = 0;        // move: --to
};

enum class UndoAction : uint8_t {
  kDone,       // removed, or moved
  kDiffers,    // the stored file of that name is not the listing's: kept
  kOtherArea,  // move: the listing's file is stored in another area than --from: kept
  kNotStored,  // no file of that name in the database
};

enum class PlaceholderAction : uint8_t {
  kNone,     // the file was not removed or moved: its folder was not looked at
  kMissing,  // no file of that name in the area's folder
  kDone,     // deleted (remove), or moved to the new area's folder (move)
  kKept,     // not an empty file (remove), or the new folder has that name already (move)
  kFailed,   // the delete or the move failed (Error says why)
};

struct UndoFile {
  std::string Name;
  int32_t Size = 0;  // the listing's size and date of the file
  uint16_t FileDate = 0;
  uint16_t Area = 0;     // the area it was stored in (the listing's, for a file not stored)
  uint16_t NewArea = 0;  // move
  UndoAction Action = UndoAction::kNotStored;
  PlaceholderAction Placeholder = PlaceholderAction::kNone;
  std::string PlaceholderName;  // as the board names it: the area's folder and the file's name
  std::string Error;
};

struct UndoReport {
  bool Done = false;  // the run reached the end of the listing (or a signal ended it)
  std::string Error;
  bool Busy = false;  // ended because another station kept the database locked
  bool Interrupted = false;
  bool DryRun = false;
  std::vector<UndoFile> Files;
  int64_t Count(UndoAction action) const;
  int64_t Count(PlaceholderAction action) const;
};

// `settings` as FindToolSettings found them; the engine started (StartToolEngine).
UndoReport RemoveImport(const ToolSettings& settings, const UndoRequest& request);
UndoReport MoveDirectory(const ToolSettings& settings, const UndoRequest& request);

// "remove" or "move", as text for a person or as JSON.
void WriteUndoReport(std::ostream& out, bool json, std::string_view command,
                     std::string_view database, const UndoReport& report);

}  // namespace dbtool
