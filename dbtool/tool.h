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
//     locks [SECONDS]    the byte ranges other programs hold locked on the files (locks.h)
//
// Exit codes: 0 sound, found, rebuilt, locks held; 1 a look-up found nothing (locks: none held); 2 the command line is wrong,
// damage was found (check, rebuild with records left out) or met, or the database, the board's
// configuration or the output cannot be read or written; 3 the database is busy (another station
// keeps it locked past the waiting); 128 + the number of a signal (SIGINT, SIGTERM, SIGHUP) that
// stopped a command, which never stops a rebuild once it writes.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace dbtool {

inline constexpr int kToolSound = 0;
inline constexpr int kToolNothingFound = 1;
inline constexpr int kToolFailed = 2;  // also: damage found
inline constexpr int kToolBusy = 3;

// The --help and the --version text.
std::string DbToolUsage();
std::string DbToolVersion();

// Runs the tool with `arguments` (without the program's name); text goes to `out`, failures in
// text form to `err` (in JSON form to `out`). Returns the exit code. REQUIRES: the engine was
// initialised (engine::InitializeEngine) and the signal flags installed.
int RunDbTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace dbtool
