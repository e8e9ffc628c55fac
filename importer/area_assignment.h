// Areas given to the CD's directories by name or number, and the areas remembered for each CD.
//
// An assignment is "D=A": D a directory number (1 .. DirCount) or the directory's name in DIR.TXT
// (letter case does not count), A an area number (0 = none, else 1 .. AreaCount). An assignment
// file is a DOS text file of such lines; blank lines and lines whose first character that is not
// blank is "#" are notes.
//
// Remembered areas: the areas of a CD are kept in the board's folder in the assignment file
// "AREAS-XXXXXXXX.TXT", XXXXXXXX the 32-bit FNV-1a hash of the CD's DIR.TXT bytes in hexadecimal
// capitals, so that the same CD finds them again and another CD does not. The file names every
// directory, by name where the name is that of one directory only, else by number; it is written
// before each import starts (a failed import keeps what was typed) and never by a dry run.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/tables.h"

namespace importer {

struct AreaAssignment {
  std::string Directory;  // as written: a name or a number
  uint16_t Area = 0;
  std::string Source;  // where it was given, for messages: "--area UTILS=7", "FILE line 3"
};

// Reads "D=A". False with a message in `error`.
bool ParseAssignment(std::string_view text, AreaAssignment& assignment, std::string& error);

// Gives the directories of `directories` their areas, later assignments over earlier ones. False
// with a message (which names the assignment's Source) for a directory that is not in the table, a
// name that several directories have, or an area above `areaCount`.
bool ApplyAssignments(const std::vector<AreaAssignment>& assignments, uint16_t areaCount,
                      board::DirectoryTable& directories, std::string& error);

// Reads the assignment file `name`. False with a message for a file that cannot be read or a line
// that is no assignment.
bool ReadAssignmentFile(std::string_view name, std::vector<AreaAssignment>& assignments,
                        std::string& error);

// The name of the remembered areas of the CD whose directory table is `directoryFile`; empty when
// that file cannot be read.
std::string RememberedAreasName(std::string_view directoryFile);

// The assignment file of `directories`: two notes, then one "name=area" line per directory.
std::string AssignmentFileText(const board::DirectoryTable& directories);

// Writes the remembered areas of `directories` (read from `directoryFile`). False with a message.
bool SaveRememberedAreas(std::string_view directoryFile, const board::DirectoryTable& directories,
                         std::string& error);

// Gives `directories` the remembered areas of their CD, where there are any; assignments that no
// longer fit (a directory gone, an area above `areaCount`) are passed over. True when a file of
// remembered areas was found.
bool OfferRememberedAreas(std::string_view directoryFile, uint16_t areaCount,
                          board::DirectoryTable& directories);

}  // namespace importer
