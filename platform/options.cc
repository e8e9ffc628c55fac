/*
 * Reads a command line by giving getopt_long tables built from the option specs and turning its
 * answers into ids, values and operands, or into a message. ReadOptions and OptionName share the
 * coding 256 + i for long option i and must change together. getopt_long keeps its position in
 * process-wide variables, so two scans must not overlap. ExitStatusText stands apart from this and
 * lays out the exit codes as wrapped text.
 */
#include "platform/options.h"

#include <getopt.h>

namespace platform {
namespace {

constexpr size_t kCodeColumnWidth = 7;
constexpr size_t kLineWidth = 79;

// The option as it was written (--name or --name=value, perhaps abbreviated), for messages.
std::string OptionWord(std::string_view word) {
  return std::string(word.substr(0, word.find('=')));
}

// Turns a getopt code back into an option's spelling: with specs[1] named "area" and no short
// form, 257 gives "--area". A letter that no spec has falls through to the last line and is shown
// as itself.
std::string OptionName(std::span<const OptionSpec> specs, int value) {
  for (const OptionSpec& spec : specs) {
    if (spec.Short != 0 && spec.Short == value) return std::string("-") + spec.Short;
  }
  for (size_t i = 0; i < specs.size(); ++i) {
    if (static_cast<int>(i) + 256 == value) return std::string("--") + specs[i].Name;
  }
  return std::string("-") + static_cast<char>(value);
}

// The options whose names begin with what `word` gives, for an ambiguous abbreviation.
std::string Candidates(std::span<const OptionSpec> specs, std::string_view word) {
  const std::string start = OptionWord(word).substr(2);
  std::string names;
  for (const OptionSpec& spec : specs) {
    if (std::string_view(spec.Name).starts_with(start)) {
      names += (names.empty() ? "" : ", ") + std::string("--") + spec.Name;
    }
  }
  return names;
}

}  // namespace

bool ReadOptions(const std::vector<std::string>& arguments, std::span<const OptionSpec> specs,
                 CommandLineWords& words, std::string& error) {
  // getopt_long reports option i as 256 + i, and a short form as its letter.
  std::vector<option> table;
  // The leading colon makes getopt_long return ':' for a missing value, where it would otherwise
  // return '?' as for an unknown option.
  std::string shortForms = ":";
  for (size_t i = 0; i < specs.size(); ++i) {
    table.push_back({specs[i].Name, specs[i].TakesValue ? required_argument : no_argument, nullptr,
                     static_cast<int>(256 + i)});
    if (specs[i].Short != 0) {
      shortForms += specs[i].Short;
      if (specs[i].TakesValue) shortForms += ':';
    }
  }
  table.push_back({nullptr, 0, nullptr, 0});
  std::vector<std::string> copies;
  copies.reserve(arguments.size() + 1);
  copies.emplace_back("program");
  copies.insert(copies.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers go into the words of copies, which must not grow or change from here on.
  for (std::string& word : copies) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());
  optind = 0;  // a fresh scan (glibc)
  opterr = 0;  // the messages are the program's own
  for (;;) {
    const int got = getopt_long(argc, argv.data(), shortForms.c_str(), table.data(), nullptr);
    if (got == -1) break;
    if (got == ':') {
      error = OptionName(specs, optopt) + " needs a value";
      return false;
    }
    if (got == '?') {
      // An unknown option: a short one in optopt, a long one as the word just read.
      if (optopt != 0) {
        error = "unknown option " + OptionName(specs, optopt);
        return false;
      }
      const std::string word = argv[static_cast<size_t>(optind - 1)];
      const std::string candidates = Candidates(specs, word);
      // Candidates joins names with commas, so a comma means that at least two options fit.
      error = candidates.find(',') != std::string::npos
                  ? "option " + OptionWord(word) + " is ambiguous (" + candidates + ")"
                  : "unknown option " + OptionWord(word);
      return false;
    }
    int id = 0;
    for (size_t i = 0; i < specs.size(); ++i) {
      if (got == static_cast<int>(256 + i) || (specs[i].Short != 0 && got == specs[i].Short)) {
        id = specs[i].Id;
      }
    }
    words.Options.push_back({id, optarg != nullptr ? std::string(optarg) : std::string()});
  }
  // getopt_long has moved the operands behind the options by now, so they are the words from
  // optind on.
  for (int i = optind; i < argc; ++i) words.Operands.emplace_back(argv[static_cast<size_t>(i)]);
  return true;
}

std::string ExitStatusText(std::span<const ExitCodeRow> rows) {
  std::string text = "Exit status:\n";
  const std::string indent(2 + kCodeColumnWidth, ' ');
  for (const ExitCodeRow& row : rows) {
    std::string line = "  " + std::string(row.Code);
    line.resize(indent.size(), ' ');
    size_t column = line.size();
    std::string_view rest = row.Meaning;
    bool first = true;
    while (!rest.empty()) {
      const size_t end = rest.find(' ');
      const std::string_view word = rest.substr(0, end);
      // The 1 is the space before the word: at column 70 a word of 8 letters still fits (79), one
      // of 9 wraps. The first word of a line is exempt, so an overlong one is not preceded by an
      // empty line.
      if (!first && column + 1 + word.size() > kLineWidth) {
        text += line + "\n";
        line = indent;
        column = indent.size();
        first = true;
      }
      if (!first) {
        line += ' ';
        ++column;
      }
      line += word;
      column += word.size();
      first = false;
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace platform
