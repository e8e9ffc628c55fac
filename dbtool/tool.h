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
//
// Exit codes: check 0 sound, 1 problems found; the look-ups 0 when something was found, 1 when
// nothing was; rebuild 0 done, 1 done with records left out; 2 when the database (or the board's
// configuration) cannot be read, or the command line is wrong; 128 + the number of a signal
// (SIGINT, SIGTERM, SIGHUP) that stopped a command, which never stops a rebuild once it writes.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace dbtool {

inline constexpr int kToolSound = 0;
inline constexpr int kToolProblems = 1;  // also: nothing found, records left out
inline constexpr int kToolFailed = 2;

// The --help text.
std::string DbToolUsage();

// Runs the tool with `arguments` (without the program's name); text goes to `out`, failures in
// text form to `err` (in JSON form to `out`). Returns the exit code. REQUIRES: the engine was
// initialised (engine::InitializeEngine) and the signal flags installed.
int RunDbTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace dbtool
