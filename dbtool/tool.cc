#include "dbtool/tool.h"

#include <functional>
#include <optional>

#include "dbtool/check.h"
#include "dbtool/output.h"
#include "dbtool/read.h"
#include "dbtool/rebuild.h"
#include "dbtool/settings.h"
#include "engine/keyed_file.h"
#include "platform/runtime.h"
#include "platform/text.h"

namespace dbtool {
namespace {

constexpr int kSignalExitBase = 128;
constexpr int32_t kHighestArea = 65535;

struct CommandLine {
  std::string Command;
  std::vector<std::string> Words;  // the command's own arguments
  std::optional<std::string> Database;
  std::optional<uint16_t> Area;
  bool Json = false;
  bool Help = false;
};

std::string JoinWords(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// Reads the options (anywhere on the line) and the command with its words. False with a message.
bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine& line,
                      std::string& error) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    // The value of --db or --area: the next word, or what follows "=".
    const auto value = [&](std::string_view option) -> std::optional<std::string> {
      if (word.size() > option.size() && word.compare(0, option.size(), option) == 0 &&
          word[option.size()] == '=') {
        return word.substr(option.size() + 1);
      }
      if (word != option) return std::nullopt;
      if (i + 1 == arguments.size()) {
        error = std::string(option) + " needs a value";
        return std::nullopt;
      }
      return arguments[++i];
    };
    if (word == "--help" || word == "-h") {
      line.Help = true;
    } else if (word == "--json") {
      line.Json = true;
    } else if (const std::optional<std::string> database = value("--db")) {
      line.Database = *database;
    } else if (const std::optional<std::string> area = value("--area")) {
      const std::optional<int32_t> number = platform::ParseNumber(*area);
      if (!number || *number < 0 || *number > kHighestArea) {
        error = "--area needs an area number from 0 to 65535: " + *area;
        return false;
      }
      line.Area = static_cast<uint16_t>(*number);
    } else if (!error.empty()) {
      return false;
    } else if (word.size() > 1 && word[0] == '-' && line.Command.empty()) {
      error = "unknown option " + word;
      return false;
    } else if (line.Command.empty()) {
      line.Command = word;
    } else {
      line.Words.push_back(word);
    }
  }
  if (!error.empty()) return false;
  if (line.Help) return true;
  if (line.Command.empty()) {
    error = "no command given";
    return false;
  }
  const bool wantsWords =
      line.Command == "find" || line.Command == "keyword" || line.Command == "uploader";
  const bool known = wantsWords || line.Command == "check" || line.Command == "list" ||
                     line.Command == "stats" || line.Command == "rebuild";
  if (!known) {
    error = "unknown command " + line.Command;
  } else if (wantsWords && platform::Trim(JoinWords(line.Words)).empty()) {
    error = line.Command + " needs " + (line.Command == "keyword" ? "a word" : "a name");
  } else if (!wantsWords && !line.Words.empty()) {
    error = line.Command + " takes no " + line.Words.front();
  } else if (line.Area && line.Command != "list") {
    error = "--area belongs to list";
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
    const std::string words = JoinWords(line_.Words);
    if (command == "find") return Read(NameQuery(words));
    if (command == "keyword") return Read(KeywordQuery(words));
    if (command == "uploader") return Read(UploaderQuery(words));
    return Read(line_.Area ? AreaQuery(*line_.Area) : AllFilesQuery());
  }

 private:
  int Failure(std::string_view error) {
    WriteFailure(line_.Json ? out_ : err_, line_.Json, line_.Command, error);
    return kToolFailed;
  }

  DbCheckReport CheckWith(bool crossCheck) {
    return CheckDatabase(settings_.DatabaseSpec, {crossCheck, settings_.NetworkType});
  }

  int Check() {
    const DbCheckReport report = CheckWith(true);
    if (!report.Readable) return Failure(report.Error);
    WriteCheckReport(out_, line_.Json, settings_.DatabaseSpec, report);
    if (report.Interrupted) return SignalExit();
    return report.Sound() ? kToolSound : kToolProblems;
  }

  int Stats() {
    const DbCheckReport report = CheckWith(false);
    if (!report.Readable) return Failure(report.Error);
    WriteStats(out_, line_.Json, settings_.DatabaseSpec, report);
    return report.Interrupted ? SignalExit() : kToolSound;
  }

  int Rebuild() {
    const RebuildReport report = RebuildDatabase(settings_.DatabaseSpec);
    WriteRebuildReport(out_, line_.Json, settings_.DatabaseSpec, report);
    if (report.Interrupted) return SignalExit();
    if (!report.Done) return kToolFailed;
    return report.Unused.empty() ? kToolSound : kToolProblems;
  }

  int Read(const KeyQuery& query) {
    engine::KeyedFile* file = nullptr;
    std::string error;
    if (!OpenForReading(settings_.DatabaseSpec, file, error)) return Failure(error);
    const std::vector<std::string> areaNames = ReadAreaNames();
    FileTable table(out_, line_.Json, line_.Command, settings_.DatabaseSpec, areaNames);
    bool interrupted = false;
    const bool walked = WalkQuery(
        *file, query,
        [&](int32_t number, const importer::FileRecord& record) { table.Add(number, record); },
        error, interrupted);
    CloseAfterReading(file);
    table.Finish(error);
    if (!walked) {
      if (!line_.Json) err_ << "trzint-db: " << error << "\n";
      return kToolFailed;
    }
    if (interrupted) return SignalExit();
    return table.Count() > 0 ? kToolSound : kToolProblems;
  }

  const CommandLine& line_;
  const ToolSettings& settings_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace

std::string DbToolUsage() {
  return R"(Usage: trzint-db [--db NAME] [--json] COMMAND [ARGUMENTS]

Inspects, checks and repairs the board's file database ALLFILES.

Commands:
  check             the full integrity check of the data, index and dialog files:
                    every problem with its place
  list [--area N]   the files by area and name, or the files of area N
  find NAME         the file of that name (letter case does not count)
  keyword WORD      the files with that keyword
  uploader NAME     the files of that uploader
  stats             records; per key its entries, pages, depth, fill and free
                    pages; the sizes of the files
  rebuild           a new index built from the stored records, for a sound data
                    file whose index is damaged, or a database that a change cut
                    off left marked as modified (trzint: "Error = 10010")

Options:
  --db NAME   the database, named without extension (a DOS name such as
              C:\TR3\DB\ALLFILES or a host path); by default DatabasePath +
              ALLFILES from MAKETARR.DAT in the current folder
  --json      machine-readable output
  --help      this text

The settings of trzint apply: TRZINT_STATION (this station's number, 1 to 50;
give the tool a number of its own), TRZINT_DRIVE_X, TRZINT_HEAP_BYTES.

Exit codes: 0 sound / found / rebuilt; 1 problems found / nothing found /
rebuilt with records left out; 2 cannot be read or wrong command line;
128 + N after signal N.
)";
}

int RunDbTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(arguments, line, error)) {
    err << "trzint-db: " << error << "\n"
        << "Try `trzint-db --help`.\n";
    return kToolFailed;
  }
  if (line.Help) {
    out << DbToolUsage();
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
