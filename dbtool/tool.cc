#include "dbtool/tool.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "dbtool/check.h"
#include "dbtool/output.h"
#include "dbtool/read.h"
#include "dbtool/rebuild.h"
#include "dbtool/reset_dialog.h"
#include "dbtool/settings.h"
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

struct CommandLine {
  std::string Command;
  std::vector<std::string> Words;  // the command's own arguments
  std::optional<std::string> Database;
  std::optional<uint16_t> Area;
  bool Json = false;
  bool Help = false;
  bool Version = false;
};

std::string JoinWords(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

enum Option { kHelpOption = 1, kVersionOption, kDbOption, kJsonOption, kAreaOption };

constexpr platform::OptionSpec kOptions[] = {
    {"help", false, kHelpOption, 'h'}, {"version", false, kVersionOption}, {"db", true, kDbOption},
    {"json", false, kJsonOption},      {"area", true, kAreaOption},
};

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
        line.Database = given.Value;
        break;
      case kJsonOption:
        line.Json = true;
        break;
      default: {  // kAreaOption
        const std::optional<int32_t> number = platform::ParseNumber(given.Value);
        if (!number || *number < 0 || *number > kHighestArea) {
          error = "--area needs an area number from 0 to 65535: " + given.Value;
          return false;
        }
        line.Area = static_cast<uint16_t>(*number);
        break;
      }
    }
  }
  for (std::string& word : words.Operands) {
    if (line.Command.empty()) {
      line.Command = std::move(word);
    } else {
      line.Words.push_back(std::move(word));
    }
  }
  return true;
}

bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine& line,
                      std::string& error) {
  if (!ReadOptions(arguments, line, error)) return false;
  if (line.Help || line.Version) return true;
  if (line.Command.empty()) {
    error = "no command given";
    return false;
  }
  const bool wantsWords =
      line.Command == "find" || line.Command == "keyword" || line.Command == "uploader";
  const bool known = wantsWords || line.Command == "check" || line.Command == "list" ||
                     line.Command == "stats" || line.Command == "rebuild" ||
                     line.Command == "reset-dialog";
  const std::string words = JoinWords(line.Words);
  // A file name and a keyword have no spaces; an uploader's name has its words.
  const bool oneWord = line.Command == "find" || line.Command == "keyword";
  const std::string given = "\"" + words + "\"";
  const bool afterEnd = std::find(arguments.begin(), arguments.end(), "--") != arguments.end() &&
                        std::any_of(line.Words.begin(), line.Words.end(),
                                    [](const std::string& word) { return word.starts_with('-'); });
  const std::string endNote =
      afterEnd ? " (after -- every word is an argument, not an option)" : "";
  if (!known) {
    error = "unknown command " + line.Command;
  } else if (wantsWords && platform::Trim(words).empty()) {
    error = line.Command + " needs " + (line.Command == "keyword" ? "a word" : "a name");
  } else if (oneWord && line.Words.size() > 1) {
    error = line.Command + " takes " + (line.Command == "keyword" ? "one word" : "one file name") +
            ", but was given " + platform::NumberText(static_cast<int64_t>(line.Words.size())) +
            " words: " + given + endNote;
  } else if (!wantsWords && !line.Words.empty()) {
    error = line.Command + " takes no arguments" +
            (line.Command == "list" ? std::string(" (only the option --area N)") : "") +
            ", but was given " + given + endNote;
  } else if (line.Area && line.Command != "list") {
    error = "--area belongs to list";
  } else if (line.Command == "find" &&
             words.find(kPrefixMark) < platform::TrimTrailing(words).size() - 1) {
    error = "find takes a name, or the start of a name followed by *: " + words;
  }
  return error.empty();
}

int SignalExit() { return kSignalExitBase + platform::PendingSignal(); }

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
    const std::string words = JoinWords(line_.Words);
    if (command == "find") {
      const std::string name = platform::TrimTrailing(words);
      if (name.ends_with(kPrefixMark))
        return Read(NamePrefixQuery(name.substr(0, name.size() - 1)));
      return Read(NameQuery(words));
    }
    if (command == "keyword") return Read(KeywordQuery(words));
    if (command == "uploader") return Read(UploaderQuery(words));
    return Read(line_.Area ? AreaQuery(*line_.Area) : AllFilesQuery());
  }

 private:
  int Failure(std::string_view error, bool busy = false) {
    WriteFailure(line_.Json ? out_ : err_, line_.Json, line_.Command, error);
    return busy ? kToolBusy : kToolFailed;
  }

  DbCheckReport CheckWith(bool crossCheck) {
    constexpr uint8_t kJournaledOpenMode = 2;
    const DbCheckOptions options{
        crossCheck, settings_.NetworkType,
        !settings_.HaveConfig || settings_.Config.DatabaseOpenMode() == kJournaledOpenMode};
    engine::ForgetRefusedOpen();
    DbCheckReport report = CheckDatabase(settings_.DatabaseSpec, options);
    if (report.Readable || !engine::AccessRefused()) return report;
    // A database this user may not write is checked all the same, through handles for reading.
    engine::SetOpensForReadingOnly(true);
    report = CheckDatabase(settings_.DatabaseSpec, options);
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
    if (report.Interrupted) return SignalExit();
    return report.Sound() ? kToolSound : kToolDamaged;
  }

  int Stats() {
    const DbCheckReport report = CheckWith(false);
    if (!report.Readable) return Failure(report.Error, report.Busy);
    WriteStats(out_, line_.Json, settings_.DatabaseSpec, report);
    return report.Interrupted ? SignalExit() : kToolSound;
  }

  int Rebuild() {
    const RebuildReport report = RebuildDatabase(settings_.DatabaseSpec);
    WriteRebuildReport(out_, line_.Json, settings_.DatabaseSpec, report);
    if (report.Interrupted) return SignalExit();
    if (!report.Done) return report.Busy ? kToolBusy : kToolFailed;
    return report.Unused.empty() ? kToolSound : kToolDamaged;
  }

  // The dialog file back in normal form; then the check, and the rebuild when the check finds
  // problems.
  int ResetDialogThenCheck() {
    const DialogResetReport reset = ResetDialog(settings_.DatabaseSpec);
    if (!reset.Done) return Failure(reset.Error, reset.Busy);
    if (!line_.Json) {
      out_ << "The dialog file of " << settings_.DatabaseSpec
           << " is in normal form again, with the full set in every slot: every station "
              "reloads everything.\n";
    }
    const DbCheckReport report = CheckWith(true);
    if (!report.Readable) return Failure(report.Error, report.Busy);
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

  int Read(const KeyQuery& query) {
    engine::KeyedFile* file = nullptr;
    ReadFailure error;
    std::vector<std::string> notes;
    if (!OpenForReading(settings_.DatabaseSpec, file, error, &notes)) {
      return Failure(error.Text, error.Busy);
    }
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
    if (const std::string stale = StaleLookNote(*file); !stale.empty()) {
      err_ << "trzint-db: note: " << stale << "\n";
    }
    CloseAfterReading(file);
    table.Finish(walked ? std::string_view() : error.Text);
    if (!walked) {
      if (!line_.Json) err_ << "trzint-db: " << error.Text << "\n";
      return error.Busy ? kToolBusy : kToolFailed;
    }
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
                    off left marked as modified (trzint: "Error = 10010")
  reset-dialog      the dialog file written back in normal form, for a damaged
                    one that refuses every station (trzint: "Error = 10180");
                    then the check, and the rebuild when the check asks for it

Options:
  --db NAME     the database, named without extension (a DOS name such as
                C:\TR3\DB\ALLFILES or a host path); by default DatabasePath +
                ALLFILES from MAKETARR.DAT in the current folder
  --json        machine-readable output (UTF-8 JSON, dates as YYYY-MM-DD)
  -h, --help    this text
  --version     the version
  --            ends the options: what follows is the command and its words

The settings of trzint apply: TRZINT_STATION (this station's number, 1 to 50;
give the tool a number of its own), TRZINT_DRIVE_X, TRZINT_HEAP_BYTES.

)" + platform::ExitStatusText(kDbToolExitCodes);
}

std::string DbToolVersion() { return "trzint-db " + std::string(platform::kVersion) + "\n"; }

int RunDbTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(arguments, line, error)) {
    err << "trzint-db: " << error << "\n"
        << "Try 'trzint-db --help' for more information.\n";
    return kToolUsage;
  }
  if (line.Help || line.Version) {
    out << (line.Help ? DbToolUsage() : DbToolVersion());
    return kToolSound;
  }
  ToolSettings settings;
  if (!FindToolSettings(line.Database, settings, error) || !StartToolEngine(settings, error)) {
    WriteFailure(line.Json ? out : err, line.Json, line.Command, error);
    return kToolFailed;
  }
  const int code = Tool(line, settings, out, err).Run();
  StopToolEngine();
  return code;
}

}  // namespace dbtool
