// The command line as both programs read it, and the exit-status table that both print.
//
// Options may stand anywhere on the line up to a "--", after which every word is an operand. A
// long option may be abbreviated to any start that names only one option ("--js" for "--json");
// a start that names several is refused with the names it could mean. A value follows its option
// as the next word or after "=" ("--area 3", "--area=3"). "-h" stands for "--help". Nothing is
// printed here: every refusal is a message for the program to tell.
//
// The exit-status table is one declaration per program: the lines of "--help" are made from it,
// and the documents are checked against those lines.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The sysexits code of a wrong command line, the same in both programs.
inline constexpr int kExitUsage = 64;

struct OptionSpec {
  const char* Name;  // without the "--"
  bool TakesValue = false;
  int Id = 0;      // what ReadOptions reports for it
  char Short = 0;  // a one-letter form, or 0
};

struct GivenOption {
  int Id = 0;
  std::string Value;  // empty for an option without a value
};

struct CommandLineWords {
  std::vector<GivenOption> Options;  // in the order given
  std::vector<std::string> Operands;
};

// Reads `arguments` (without the program's name). False with a message in `error`.
bool ReadOptions(const std::vector<std::string>& arguments, std::span<const OptionSpec> specs,
                 CommandLineWords& words, std::string& error);

// One row of an exit-status table: the code as written ("0", "128+N") and what it means.
struct ExitCodeRow {
  std::string_view Code;
  std::string_view Meaning;
};

// "Exit status:" and one row per code, the meaning wrapped at 79 columns below itself.
std::string ExitStatusText(std::span<const ExitCodeRow> rows);

}  // namespace platform
