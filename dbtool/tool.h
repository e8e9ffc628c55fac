// trzint-db: inspect, check and repair the board's file database ALLFILES beside trzint.
//
//   trzint-db [--db NAME] [--json] COMMAND [ARGUMENTS]
//     check              the full integrity check (check.h)
//     list [--area N]    the files by area and name, or the files of one area
//     find NAME          the file of that name
//     keyword WORD       the files with that keyword
//     uploader NAME      the files of that uploader (the words of NAME joined by spaces)
//     stats              records; per key its entries, pages, depth, fill and free pages; sizes
//     rebuild            a new index from the stored records (rebuild.h)
//     reset-dialog       a damaged dialog file back in normal form, then check (and rebuild)
//     remove (--area D=A... | --assign-file FILE) [--listing FILE] [--dirs FILE] [--dry-run]
//                        the files of one import out again (undo.h)
//     move --dir D --from A --to B [--listing FILE] [--dirs FILE] [--dry-run]
//                        the files of a CD directory into another area (undo.h)
//     locks [SECONDS]    the byte ranges other programs hold locked on the files (locks.h)
//
// Exit codes: kDbToolExitCodes below, the one table that --help prints and the documents follow.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "platform/options.h"

namespace dbtool {

inline constexpr int kToolSound = 0;
inline constexpr int kToolNothingFound = 1;
inline constexpr int kToolFailed = 2;
inline constexpr int kToolBusy = 3;
inline constexpr int kToolDamaged = 4;
inline constexpr int kToolUsage = platform::kExitUsage;

// What each exit code means, as --help, the man page and the README say it.
inline constexpr platform::ExitCodeRow kDbToolExitCodes[] = {
    {"0", "sound, found, rebuilt, done; locks: some range held"},
    {"1", "nothing found (list, find, keyword, uploader; locks: no range held)"},
    {"2",
     "the database, the board's configuration or the output cannot be read or written; "
     "damage met while reading"},
    {"3", "the database is busy: another station keeps it locked past the waiting"},
    {"4", "damage found (check, a rebuild that left records out)"},
    {"64", "a wrong command line"},
    {"128+N",
     "stopped by signal N (SIGINT, SIGTERM, SIGHUP; a rebuild that has begun to write the index "
     "finishes first)"},
};

// The --help and the --version text.
std::string DbToolUsage();
std::string DbToolVersion();

// Runs the tool with `arguments` (without the program's name); text goes to `out`, failures in
// text form to `err` (in JSON form to `out`). Returns the exit code. REQUIRES: the engine was
// initialised (engine::InitializeEngine) and the signal flags installed.
int RunDbTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace dbtool
