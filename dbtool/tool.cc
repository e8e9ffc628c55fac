/*
 * Takes the tool's arguments through to an exit code. RunDbTool has ParseCommandLine turn them
 * into a CommandLine, lets FindToolSettings and StartToolEngine prepare the database name and the
 * engine, and then has a Tool run one command. A command calls its worker (check, rebuild, undo,
 * locks, read), hands the report to a writer and maps the outcome to an exit code. Tool relies on
 * what the parser has already refused, so a rule loosened in ParseCommandLine needs a matching
 * change in the commands.
 */
#include "dbtool/tool.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "board/area_assignment.h"
#include "dbtool/check.h"
#include "dbtool/locks.h"
#include "dbtool/output.h"
#include "dbtool/read.h"
#include "dbtool/rebuild.h"
#include "dbtool/reset_dialog.h"
#include "dbtool/settings.h"
#include "dbtool/undo.h"
#include "engine/dos_file.h"
#include "engine/keyed_file.h"
#include "platform/options.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/version.h"

namespace dbtool {
namespace {

constexpr int kSignalExitBase = 128;
constexpr int32_t kHighestArea = 65535;
constexpr char kPrefixMark = '*';
constexpr int32_t kLongestLockWatch = 3600;  // seconds

// Filled in steps: ReadOptions stores what was given, then ParseCommandLine sets Area for list,
// and ReadUndoOptions fills Undo.Areas for remove or Undo.From and Undo.To for move. The optionals
// keep "not given" apart from area 0.
struct CommandLine {
  std::string Command;
  std::vector<std::string> Words;  // the command's own arguments
  std::optional<std::string> Database;
  std::optional<uint16_t> Area;
  std::vector<std::string> AreaValues;  // every --area as given: N for list, D=A for remove
  UndoRequest Undo;                     // remove and move
  bool UndoOptions = false;             // an option of remove or move was given
  std::optional<uint16_t> From, To;
  bool Json = false;
  bool Help = false;
  bool Version = false;
};

// Joins with single spaces: "RED" and "FOX" give "RED FOX". No words give an empty text, which
// ParseCommandLine relies on to notice a missing name.
std::string JoinWords(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// The ids tie a row of kOptions to its case in ReadOptions; a new option needs all three.
enum Option {
  kHelpOption = 1,
  kVersionOption,
  kDbOption,
  kJsonOption,
  kAreaOption,
  kListingOption,
  kDirsOption,
  kAssignFileOption,
  kDryRunOption,
  kDirOption,
  kFromOption,
  kToOption,
};

// The second field tells whether the option takes a value, the third is the id that comes back in
// GivenOption, and the last, where present, is the short form.
constexpr platform::OptionSpec kOptions[] = {
    {"help", false, kHelpOption, 'h'}, {"version", false, kVersionOption},
    {"db", true, kDbOption},           {"json", false, kJsonOption},
    {"area", true, kAreaOption},       {"listing", true, kListingOption},
    {"dirs", true, kDirsOption},       {"assign-file", true, kAssignFileOption},
    {"dry-run", false, kDryRunOption}, {"dir", true, kDirOption},
    {"from", true, kFromOption},       {"to", true, kToOption},
};

// An area number from 0 to 65535 for option `name`. False with a message.
bool ReadAreaNumber(std::string_view name, std::string_view text, std::optional<uint16_t>& area,
                    std::string& error) {
  const std::optional<int32_t> number = platform::ParseNumber(text);
  // The range is tested before the cast, which would otherwise turn 65536 into area 0.
  if (!number || *number < 0 || *number > kHighestArea) {
    error = std::string(name) + " needs an area number from 0 to 65535: " + std::string(text);
    return false;
  }
  area = static_cast<uint16_t>(*number);
  return true;
}

// Reads the options (anywhere on the line, up to a "--"), then the command with its words. False
// with a message.
bool ReadOptions(const std::vector<std::string>& arguments, CommandLine& line, std::string& error) {
  platform::CommandLineWords words;
  if (!platform::ReadOptions(arguments, kOptions, words, error)) return false;
  for (const platform::GivenOption& given : words.Options) {
    switch (given.Id) {
      case kHelpOption:
        line.Help = true;
        break;
      case kVersionOption:
        line.Version = true;
        break;
      case kDbOption:
        // A repeated --db replaces the one before, as do the other options with a single value;
        // --area and --assign-file are collected.
        line.Database = given.Value;
        break;
      case kJsonOption:
        line.Json = true;
        break;
      case kAreaOption:
        // Kept as text, because its form depends on the command (a number for list, D=A for
        // remove), and the command may stand later on the line.
        line.AreaValues.emplace_back(given.Value);
        break;
      case kListingOption:
        line.Undo.Listing = given.Value;
        line.UndoOptions = true;
        break;
      case kDirsOption:
        line.Undo.Directories = given.Value;
        line.UndoOptions = true;
        break;
      case kAssignFileOption:
        line.Undo.AssignFiles.emplace_back(given.Value);
        line.UndoOptions = true;
        break;
      case kDryRunOption:
        line.Undo.DryRun = true;
        line.UndoOptions = true;
        break;
      case kDirOption:
        line.Undo.Directory = given.Value;
        line.UndoOptions = true;
        break;
      case kFromOption:
        // Checked while the options are read, so a bad number is refused whatever the command is,
        // and even beside --help.
        if (!ReadAreaNumber("--from", given.Value, line.From, error)) return false;
        line.UndoOptions = true;
        break;
      case kToOption:
        if (!ReadAreaNumber("--to", given.Value, line.To, error)) return false;
        line.UndoOptions = true;
        break;
    }
  }
  for (std::string& word : words.Operands) {
    // The first operand is the command, wherever options stand around it; the rest are its words.
    if (line.Command.empty()) {
      line.Command = std::move(word);
    } else {
      line.Words.push_back(std::move(word));
    }
  }
  return true;
}

// The options of remove and move: --area D=A (remove), --dir, --from and --to (move), each
// command's own. False with a message.
bool ReadUndoOptions(CommandLine& line, std::string& error) {
  // The results below are `error.empty()`, so `error` must be empty on entry; RunDbTool passes a
  // fresh string.
  const bool remove = line.Command == "remove";
  const bool move = line.Command == "move";
  if (!remove && !move) {
    // A stray --area does not set UndoOptions; ParseCommandLine has refused it for these commands
    // before it calls this.
    if (line.UndoOptions)
      error = "--listing, --dirs, --dry-run and the like belong to remove and move";
    return error.empty();
  }
  if (remove) {
    for (const std::string& value : line.AreaValues) {
      board::AreaAssignment assignment;
      if (!board::ParseAreaAssignment(value, "--area " + value, assignment, error)) return false;
      line.Undo.Areas.push_back(assignment);
    }
    // Assignment files count as areas here without being opened, so what they contain is not
    // checked at this point.
    if (line.Undo.Areas.empty() && line.Undo.AssignFiles.empty()) {
      error = "remove needs the areas of the import: --area DIRECTORY=AREA or --assign-file FILE";
    } else if (!line.Undo.Directory.empty() || line.From || line.To) {
      error = "--dir, --from and --to belong to move";
    }
    return error.empty();
  }
  if (!line.AreaValues.empty() || !line.Undo.AssignFiles.empty()) {
    error = "--area and --assign-file belong to remove (move takes --dir, --from and --to)";
  } else if (line.Undo.Directory.empty() || !line.From || !line.To) {
    error = "move needs --dir DIRECTORY, --from AREA and --to AREA";
  } else if (*line.From == *line.To) {
    // Compared before the test for 0, so --from 0 --to 0 is reported as the same area.
    error = "--from and --to name the same area";
  } else if (*line.From == 0 || *line.To == 0) {
    error = std::string(*line.From == 0 ? "--from" : "--to") +
            " needs an area of the board (1 or more)";
  } else {
    // Both optionals hold a value here, as the branches above refuse a missing one. They are
    // copied because MoveDirectory is handed line.Undo and not the whole command line.
    line.Undo.From = *line.From;
    line.Undo.To = *line.To;
  }
  return error.empty();
}

// Checks the whole line before any file is opened. The tests form one chain in which the first
// that applies sets the message, so their order decides what the user reads, and later tests may
// count on the earlier ones. `error` must be empty on entry, since the result is whether it still
// is.
bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine& line,
                      std::string& error) {
  if (!ReadOptions(arguments, line, error)) return false;
  // Ends before a command is asked for, so --help alone is a complete line; a wrong command beside
  // it goes unnoticed.
  if (line.Help || line.Version) return true;
  if (line.Command.empty()) {
    error = "no command given";
    return false;
  }
  const bool wantsWords =
      line.Command == "find" || line.Command == "keyword" || line.Command == "uploader";
  const bool known = wantsWords || line.Command == "check" || line.Command == "list" ||
                     line.Command == "stats" || line.Command == "rebuild" ||
                     line.Command == "reset-dialog" || line.Command == "remove" ||
                     line.Command == "move" || line.Command == "locks";
  const std::string words = JoinWords(line.Words);
  // A file name and a keyword have no spaces; an uploader's name has its words.
  const bool oneWord = line.Command == "find" || line.Command == "keyword";
  const std::string given = "\"" + words + "\"";
  // True when a "--" was given and a word begins with a dash. For "find -- A.ZIP --json" the words
  // are "A.ZIP --json", and the note tells the user why --json was counted as a second name.
  const bool afterEnd = std::find(arguments.begin(), arguments.end(), "--") != arguments.end() &&
                        std::any_of(line.Words.begin(), line.Words.end(),
                                    [](const std::string& word) { return word.starts_with('-'); });
  const std::string endNote =
      afterEnd ? " (after -- every word is an argument, not an option)" : "";
  if (line.Command == "list" && !line.AreaValues.empty()) {
    // With several --area options, list takes the last; the others are not even parsed.
    if (!ReadAreaNumber("--area", line.AreaValues.back(), line.Area, error)) return false;
  }
  if (!known) {
    error = "unknown command " + line.Command;
  } else if (wantsWords && platform::Trim(words).empty()) {
    error = line.Command + " needs " + (line.Command == "keyword" ? "a word" : "a name");
  } else if (oneWord && line.Words.size() > 1) {
    error = line.Command + " takes " + (line.Command == "keyword" ? "one word" : "one file name") +
            ", but was given " + platform::NumberText(static_cast<int64_t>(line.Words.size())) +
            " words: " + given + endNote;
  } else if (line.Command == "locks") {
    // Parsed when there is exactly one word. Two or more leave it empty, and the test below then
    // refuses them together with non-numbers and values out of range.
    const std::optional<int32_t> seconds =
        line.Words.size() == 1 ? platform::ParseNumber(line.Words[0]) : std::nullopt;
    if (!line.Words.empty() && (!seconds || *seconds < 1 || *seconds > kLongestLockWatch)) {
      error = "locks takes nothing, or the seconds to keep looking (1 to 3600): " + words;
    }
  } else if (!wantsWords && !line.Words.empty()) {
    error = line.Command + " takes no arguments" +
            (line.Command == "list" ? std::string(" (only the option --area N)") : "") +
            ", but was given " + given + endNote;
  } else if (!line.AreaValues.empty() && line.Command != "list" && line.Command != "remove" &&
             line.Command != "move") {
    // remove and move are left out of this test because ReadUndoOptions, next in the chain, judges
    // --area for them with a message of its own.
    error = "--area belongs to list and remove";
  } else if (!ReadUndoOptions(line, error)) {
    return false;
  } else if (line.Command == "find" &&
             words.find(kPrefixMark) < platform::TrimTrailing(words).size() - 1) {
    // The star may stand only at the end. In "AB*" it is at 2 and the last index is 2, so the name
    // passes; in "A*B" it is at 1, before 2, and is refused. A name without a star gives npos,
    // which is never less. The size is at least 1 here, because blank words were refused above, so
    // the subtraction does not wrap.
    error = "find takes a name, or the start of a name followed by *: " + words;
  }
  return error.empty();
}

// Call it only once a signal is known to be pending: SIGINT (2) gives 130, but no signal would
// give 128.
int SignalExit() { return kSignalExitBase + platform::PendingSignal(); }

// Runs one command on an engine that is already started. It keeps references to the command line,
// the settings and both streams, so these must outlive it. The command methods return the exit
// code and leave stopping the engine to RunDbTool.
class Tool {
 public:
  Tool(const CommandLine& line, const ToolSettings& settings, std::ostream& out, std::ostream& err)
      : line_(line), settings_(settings), out_(out), err_(err) {}

  int Run() {
    const std::string& command = line_.Command;
    if (command == "check") return Check();
    if (command == "stats") return Stats();
    if (command == "rebuild") return Rebuild();
    if (command == "reset-dialog") return ResetDialogThenCheck();
    if (command == "remove" || command == "move") return Undo();
    if (command == "locks") return Locks();
    const std::string words = JoinWords(line_.Words);
    if (command == "find") {
      // Trimmed so that "AB* " still ends in the star and becomes a search for the prefix "AB".
      const std::string name = platform::TrimTrailing(words);
      if (name.ends_with(kPrefixMark))
        return Read(NamePrefixQuery(name.substr(0, name.size() - 1)));
      return Read(NameQuery(words));
    }
    if (command == "keyword") return Read(KeywordQuery(words));
    if (command == "uploader") return Read(UploaderQuery(words));
    // What is left is list, since ParseCommandLine refuses unknown commands. A command added there
    // without a branch above would end up here and list files.
    return Read(line_.Area ? AreaQuery(*line_.Area) : AllFilesQuery());
  }

 private:
  // In JSON form the failure goes to the output stream, so whoever reads that finds an answer
  // there too; as text it goes to the error stream. `busy` chooses exit code 3 over 2.
  int Failure(std::string_view error, bool busy = false) {
    WriteFailure(line_.Json ? out_ : err_, line_.Json, line_.Command, error);
    return busy ? kToolBusy : kToolFailed;
  }

  // Runs the check for check, stats and reset-dialog, with a second try for reading only when
  // access was refused. A failure for another reason, such as a busy database, is returned as it
  // is.
  DbCheckReport CheckWith(bool crossCheck) {
    constexpr uint8_t kJournaledOpenMode = 2;
    // The last value is true when no configuration was read, and otherwise when its open mode is
    // 2.
    const DbCheckOptions options{
        crossCheck, settings_.NetworkType,
        !settings_.HaveConfig || settings_.Config.DatabaseOpenMode() == kJournaledOpenMode};
    // Clears an earlier refusal, so that AccessRefused below speaks of this check.
    engine::ForgetRefusedOpen();
    DbCheckReport report = CheckDatabase(settings_.DatabaseSpec, options);
    if (report.Readable || !engine::AccessRefused()) return report;
    // A database this user may not write is checked all the same, through handles for reading.
    engine::SetOpensForReadingOnly(true);
    report = CheckDatabase(settings_.DatabaseSpec, options);
    // Switched back before returning, because reset-dialog may go on to Rebuild in the same run,
    // and that has to write.
    engine::SetOpensForReadingOnly(false);
    if (report.Readable) {
      report.Notes.insert(report.Notes.begin(), LookNote(report.Sizes.Dialog >= 0));
    }
    return report;
  }

  int Check() {
    const DbCheckReport report = CheckWith(true);
    if (!report.Readable) return Failure(report.Error, report.Busy);
    WriteCheckReport(out_, line_.Json, settings_.DatabaseSpec, report);
    // Asked after the report is written, so what was found before the signal is still shown; the
    // signal's exit code then wins over the one for damage.
    if (report.Interrupted) return SignalExit();
    return report.Sound() ? kToolSound : kToolDamaged;
  }

  int Stats() {
    const DbCheckReport report = CheckWith(false);
    if (!report.Readable) return Failure(report.Error, report.Busy);
    // Whether the database is sound is not asked: stats ends with 0 even when the report holds
    // problems, and leaves that verdict to check.
    WriteStats(out_, line_.Json, settings_.DatabaseSpec, report);
    return report.Interrupted ? SignalExit() : kToolSound;
  }

  int Rebuild() {
    // On a network the board's nodes are locked out for the whole run: the operator is told so
    // the moment it begins, not after it.
    const RebuildReport report = RebuildDatabase(settings_.DatabaseSpec, [&] {
      if (settings_.NetworkType != 0)
        err_ << "trzint-db: " << RebuildHoldText(settings_.DatabaseSpec) << "\n" << std::flush;
    });
    // Written before the outcome is tested, so a rebuild that failed or was stopped is reported
    // here too and does not pass through Failure.
    WriteRebuildReport(out_, line_.Json, settings_.DatabaseSpec, report);
    if (report.Interrupted) return SignalExit();
    if (!report.Done) return report.Busy ? kToolBusy : kToolFailed;
    // A finished rebuild still ends with 4 when stored records were left out of the new index.
    return report.Unused.empty() ? kToolSound : kToolDamaged;
  }

  // What other programs hold locked on the database's files, at one look or over some seconds.
  int Locks() {
    // The number can be taken without a test, since ParseCommandLine let through only 1 to 3600.
    // In milliseconds that is at most 3,600,000, well within 32 bits.
    const int32_t seconds = line_.Words.empty() ? 0 : *platform::ParseNumber(line_.Words[0]);
    const LockReport report = FindHeldLocks(settings_.DatabaseSpec, seconds * 1000);
    if (!report.Done) return Failure(report.Error);
    WriteLockReport(out_, line_.Json, settings_.DatabaseSpec, report);
    // Taken from the signal flag itself. A watch cut short still shows the ranges it saw, and then
    // ends with the signal's code.
    if (platform::PendingSignal() != 0) return SignalExit();
    return report.Held.empty() ? kToolNothingFound : kToolSound;
  }

  // The dialog file back in normal form; then the check, and the rebuild when the check finds
  // problems.
  int ResetDialogThenCheck() {
    const DialogResetReport reset = ResetDialog(settings_.DatabaseSpec);
    if (!reset.Done) return Failure(reset.Error, reset.Busy);
    // Left out in JSON form, as is the sentence before the rebuild, so that the output holds one
    // report: that of the check when it is sound, otherwise that of the rebuild.
    if (!line_.Json) {
      out_ << "The dialog file of " << settings_.DatabaseSpec
           << " is in normal form again, with the full set in every slot: every station "
              "reloads everything.\n";
    }
    const DbCheckReport report = CheckWith(true);
    if (!report.Readable) return Failure(report.Error, report.Busy);
    // Has to come before the test for soundness: a check that was cut short must neither be
    // reported as sound nor set off a rebuild.
    if (report.Interrupted) return SignalExit();
    if (report.Sound()) {
      WriteCheckReport(out_, line_.Json, settings_.DatabaseSpec, report);
      return kToolSound;
    }
    if (!line_.Json) {
      out_ << "The check finds " << report.Problems.size()
           << (report.Problems.size() == 1 ? " problem" : " problems")
           << ": the index is rebuilt from the stored records.\n";
    }
    return Rebuild();
  }

  // remove and move: the report, and the exit code of what ended the run.
  int Undo() {
    const UndoReport report = line_.Command == "remove" ? RemoveImport(settings_, line_.Undo)
                                                        : MoveDirectory(settings_, line_.Undo);
    // A plain failure is for a run that ended before any file was reported. Once there are files,
    // the full report is written even after an error, so the user learns how far the run came.
    if (report.Files.empty() && !report.Error.empty() && !report.Done) {
      return Failure(report.Error, report.Busy);
    }
    WriteUndoReport(out_, line_.Json, line_.Command, settings_.DatabaseSpec, report);
    if (report.Interrupted) return SignalExit();
    if (!report.Done) return report.Busy ? kToolBusy : kToolFailed;
    return kToolSound;
  }

  // Serves list, find, keyword and uploader, which differ only in their query. Records go into the
  // table as the walk meets them. The file is open from OpenForReading to CloseAfterReading, and
  // no return may be put between the two without closing it.
  int Read(const KeyQuery& query) {
    engine::KeyedFile* file = nullptr;
    ReadFailure error;
    std::vector<std::string> notes;
    if (!OpenForReading(settings_.DatabaseSpec, file, error, &notes)) {
      return Failure(error.Text, error.Busy);
    }
    // Notes go to the error stream even with --json, where they cannot break up the JSON output.
    for (const std::string& note : notes) err_ << "trzint-db: note: " << note << "\n";
    const std::vector<std::string> areaNames = ReadAreaNames();
    FileTable table(out_, line_.Json, line_.Command, settings_.DatabaseSpec, areaNames);
    bool interrupted = false;
    const bool walked = WalkQuery(
        *file, query,
        [&](int32_t number, const board::FileRecord& record) {
          table.Add(number, record);
          return out_.good();  // a reader that has gone (a closed pipe) ends the walk at once
        },
        error, interrupted);
    // Asked after the walk, so it covers the whole reading, and before the close, as it needs the
    // open file.
    if (const std::string stale = StaleLookNote(*file); !stale.empty()) {
      err_ << "trzint-db: note: " << stale << "\n";
    }
    CloseAfterReading(file);
    // Called after a failed walk as well, with the error's text, so the table is brought to an
    // end; in text form the error also goes to the error stream.
    table.Finish(walked ? std::string_view() : error.Text);
    if (!walked) {
      if (!line_.Json) err_ << "trzint-db: " << error.Text << "\n";
      return error.Busy ? kToolBusy : kToolFailed;
    }
    // Failure is tested first, then the signal, and only then an empty result: a walk that was
    // stopped early must not claim that nothing was found.
    if (interrupted) return SignalExit();
    return table.Count() > 0 ? kToolSound : kToolNothingFound;
  }

  const CommandLine& line_;
  const ToolSettings& settings_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace

std::string DbToolUsage() {
  // The text starts right after the parenthesis, so that no blank line is printed first. The exit
  // codes are appended from kDbToolExitCodes and should not be typed in here, or the two could
  // drift apart.
  return R"(Usage: trzint-db [OPTION]... COMMAND [ARGUMENT]...

Inspects, checks and repairs the board's file database ALLFILES.

Commands:
  check             the full integrity check of the data, index and dialog files:
                    every problem with its place
  list [--area N]   the files by area and name, or the files of area N
  find NAME         the file of that name (letter case does not count);
                    NAME* the files whose names begin with NAME, in name order
  keyword WORD      the files with that keyword
  uploader NAME     the files of that uploader
  stats             records; per key its entries, pages, depth, fill and free
                    pages; the sizes of the files
  rebuild           a new index built from the stored records, for a sound data
                    file whose index is damaged, or a database that a change cut
                    off left marked as modified (trzint: "Error = 10010");
                    it holds the database locked for its whole run
  reset-dialog      the dialog file written back in normal form, for a damaged
                    one that refuses every station (trzint: "Error = 10180");
                    then the check, and the rebuild when the check asks for it
  remove (--area D=A... | --assign-file FILE)
                    undoes an import: every file of the listing that is stored
                    as its line made it with those areas (same name, area,
                    size, date and description) loses its index entries and its
                    record; its placeholder is deleted while it is an empty
                    file; another file of that name (a caller's upload) is kept
  move --dir D --from A --to B
                    the files of CD directory D that are stored in area A get
                    area B (record and keys); their placeholders move to the
                    folder of area B
  locks [SECONDS]   the byte ranges of the database's files that other programs
                    hold locked right now, or at any look within SECONDS; asked
                    without taking a lock; exit status 1 when none is held

Options:
  --db NAME     the database, named without extension (a DOS name such as
                C:\TR3\DB\ALLFILES or a host path); by default DatabasePath +
                ALLFILES from MAKETARR.DAT in the current folder
  --json        machine-readable output (UTF-8 JSON, dates as YYYY-MM-DD)
  --area D=A    remove: CD directory D (its name in DIR.TXT, or its number)
                was imported into area A; give it once per directory
  --assign-file FILE
                remove: the areas from FILE, one NAME=AREA line per directory
                (# begins a comment)
  --listing FILE, --dirs FILE
                remove, move: the CD listing and the directory table of the
                import (default CDROM.DIR and DIR.TXT in the current folder)
  --dir D, --from A, --to B
                move: the CD directory (name or number) and the two areas
  --dry-run     remove, move: tells what would be done and changes nothing
  -h, --help    this text
  --version     the version
  --            ends the options: what follows is the command and its words

Examples (in the board's folder, after an import with UTILS in area 1 and GAMES
in area 2):
  trzint-db remove --dry-run --area UTILS=1
  trzint-db remove --area UTILS=1 --area GAMES=2
  trzint-db move --dir GAMES --from 2 --to 3

Every file is changed under a write lock of its own, as trzint changes it, so
the board's nodes may work meanwhile; a signal stops after the current file.

The settings of trzint apply: TRZINT_STATION (this station's number, 1 to 50;
give the tool a number of its own), TRZINT_DRIVE_X, TRZINT_HEAP_BYTES, and
TRZINT_LOCK_SHARE for remove and move on a network.

)" + platform::ExitStatusText(kDbToolExitCodes);
}

std::string DbToolVersion() { return "trzint-db " + std::string(platform::kVersion) + "\n"; }

int RunDbTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(arguments, line, error)) {
    // Always plain text on the error stream, even with --json.
    err << "trzint-db: " << error << "\n"
        << "Try 'trzint-db --help' for more information.\n";
    return kToolUsage;
  }
  if (line.Help || line.Version) {
    // Answered before any settings are read, so it works outside the board's folder too. --help
    // wins when both are given.
    out << (line.Help ? DbToolUsage() : DbToolVersion());
    return kToolSound;
  }
  ToolSettings settings;
  // The order matters: the engine is started with the settings just found, and is not started when
  // finding them failed. Either failure leaves nothing to stop, hence the return without
  // StopToolEngine.
  if (!FindToolSettings(line.Database, settings, error) || !StartToolEngine(settings, error)) {
    WriteFailure(line.Json ? out : err, line.Json, line.Command, error);
    return kToolFailed;
  }
  // The code is kept in a variable because the engine has to be stopped after the command and
  // before the return.
  const int code = Tool(line, settings, out, err).Run();
  StopToolEngine();
  return code;
}

}  // namespace dbtool
