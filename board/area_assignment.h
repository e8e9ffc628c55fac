// Which board file area each CD directory goes to, as an operator writes it: "D=A", where D is a
// directory of DIR.TXT (its name, or its number) and A a board file area (0 = none).
//
// The assignment file holds one "NAME=AREA" per line, the directory's name as DIR.TXT has it, for
// example "UTILS=7". It is DOS text (a bare LF ends a line too); a line whose first non-blank
// character is "#" is a comment, blank lines count for nothing, and blanks around the name, the
// "=" and the number are ignored. The names keep the assignment true when the directory numbers
// of a CD change; a D that is no directory's name but a whole number is taken as the directory's
// number, so both "UTILS=7" and "3=7" work on the command line.
//
// Resolving against the directory table: names match without regard to letter case; a directory
// given twice with two different areas, a name that no directory has and a number outside the
// table are refused with a message that names the place. Nothing here ends the program.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/tables.h"

namespace board {

inline constexpr char kAssignmentComment = '#';
inline constexpr char kAssignmentMark = '=';

struct AreaAssignment {
  std::string Directory;  // as written: a directory's name or its number
  uint16_t Area = 0;
  std::string Place;  // where it was written, for messages: "--area UTILS=7", "AREAS.TXT line 3"
};

// Reads one "D=A". False with a message in `error` (naming `place`).
bool ParseAreaAssignment(std::string_view text, std::string_view place, AreaAssignment& assignment,
                         std::string& error);

// Reads the assignment file `fileName` (a DOS name) and adds its lines to `assignments`. False
// with a message when the file cannot be read or a line is no assignment.
bool ReadAreaAssignmentFile(std::string_view fileName, std::vector<AreaAssignment>& assignments,
                            std::string& error);

// The directory that `directory` names in `table`: 1 .. DirCount, or 0 when it names none.
uint16_t FindDirectory(const DirectoryTable& table, std::string_view directory);

// Gives each named directory of `table` its area. False with a message for a directory that is
// not in the table, or one given two different areas.
bool ApplyAreaAssignments(const std::vector<AreaAssignment>& assignments, DirectoryTable& table,
                          std::string& error);

// The assignment file of `table`: a line "NAME=AREA" (with CR LF) for every directory with an
// area, in directory order.
std::string FormatAreaAssignments(const DirectoryTable& table);

}  // namespace board
