/*
 * Turns the program's arguments into ImportOptions, or into an exit code when the run is to end at
 * once. platform::ReadOptions first splits the words into options and operands; a single pass then
 * files them in the order given, because areas belong to the CD named last before them. Rules that
 * depend on the whole line, such as --help standing alone, are checked after that pass. No
 * listing, directory table or assignment file is opened here.
 */
#include "importer/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/runtime.h"
#include "platform/version.h"

namespace importer {
namespace {

// The ids tie a row of kOptions to its case in ReadImportCommandLine.
enum Option {
  kHelpOption = 1,
  kVersionOption,
  kAreaOption,
  kAssignFileOption,
  kCdOption,
  kListingOption,
  kDirsOption,
  kDryRunOption,
  kJsonOption
};

// The flag after the name tells whether the option takes a value. A new name can make an
// abbreviation ambiguous: "--d" already fits both dirs and dry-run, while "--l" fits only listing.
constexpr platform::OptionSpec kOptions[] = {
    {"help", false, kHelpOption, 'h'}, {"version", false, kVersionOption},
    {"area", true, kAreaOption},       {"assign-file", true, kAssignFileOption},
    {"cd", true, kCdOption},           {"listing", true, kListingOption},
    {"dirs", true, kDirsOption},       {"dry-run", false, kDryRunOption},
    {"json", false, kJsonOption},
};

constexpr std::string_view kUsage = "Usage: trzint [OPTION]...\n";
constexpr std::string_view kHelp =
    "Loads the file listing CDROM.DIR of a CD-ROM into the board's file database.\n"
    "Run it in the board's folder, beside MAKETARR.DAT, FILEAREA.DAT, DIR.TXT and CDROM.DIR.\n"
    "Without areas on the command line it shows the form: give each CD directory a file\n"
    "area (Alt-P picks one), see what the import would do with Alt-D, start it with\n"
    "Alt-S, leave with Esc. The areas of a CD are remembered in the board's folder and\n"
    "offered at its next start.\n"
    "Problems are written to TRZINT30.LOG in the same folder.\n"
    "\n"
    "Unattended import, no terminal needed (any of --area, --assign-file, --cd):\n"
    "  --area D=A          give directory D (its number, or its name in DIR.TXT) the\n"
    "                      area A; repeatable; a directory not named keeps area 0\n"
    "  --assign-file FILE  the areas of FILE, one DIRECTORY=AREA per line (a file of\n"
    "                      remembered areas, AREAS-*.TXT, is one)\n"
    "  --cd FOLDER         the CD whose DIR.TXT and CDROM.DIR are in FOLDER; repeatable;\n"
    "                      an --area or --assign-file after it gives its areas, else it\n"
    "                      takes its remembered ones; one summary per CD and a total\n"
    "  --dry-run           count what the import would do, per area, and write nothing\n"
    "  --json              the summary as JSON\n"
    "Progress goes to standard error, the summary to standard output.\n"
    "\n"
    "  --listing FILE      the listing instead of CDROM.DIR\n"
    "  --dirs FILE         the directory table instead of DIR.TXT\n"
    "  -h, --help          show this text and end\n"
    "  --version           show the version and end\n"
    "  --                  ends the options\n"
    "Long options may be abbreviated where no other option begins the same way.\n"
    "\n"
    "Examples (in the board's folder):\n"
    "  trzint --area UTILS=1 --area GAMES=2\n"
    "  trzint --dry-run --json --assign-file cd42.txt\n"
    "  trzint --cd /media/cd1 --cd /media/cd2 --assign-file cd2.txt\n"
    "\n";

// Prints `text` on stdout; a failed write ends the program with run-time error 101.
int Answer(const std::string& text) {
  const bool written = std::fputs(text.c_str(), stdout) >= 0;
  // fputs may only fill the buffer, so a full disk can show first at the flush. It is run even
  // when fputs failed.
  if (std::fflush(stdout) == 0 && written && std::ferror(stdout) == 0) return 0;
  // Taken before fprintf can change it; a failure that left no errno is reported as EIO.
  const int error = errno;
  std::fprintf(stderr, "trzint: write error: %s\n", std::strerror(error != 0 ? error : EIO));
  std::fflush(stderr);
  return platform::kRunTimeWriteFailed;
}

// Returns the exit code, so that a caller can report and leave in one statement.
int UsageError(const std::string& message) {
  std::fputs(("trzint: " + message + "\n" + std::string(kUsage) + "Try 'trzint --help' for more.\n")
                 .c_str(),
             stderr);
  std::fflush(stderr);
  return platform::kExitUsage;
}

}  // namespace

std::string ImportHelpText() {
  return std::string(kUsage) + std::string(kHelp) + platform::ExitStatusText(kTrzintExitCodes);
}

// The flags of `options` are only ever set here, never cleared, so it must come in with its
// default values. After a usage error it may be partly filled.
std::optional<int> ReadImportCommandLine(std::span<const char* const> arguments,
                                         ImportOptions& options) {
  const std::vector<std::string> words(arguments.begin(), arguments.end());
  platform::CommandLineWords read;
  std::string error;
  if (!platform::ReadOptions(words, kOptions, read, error)) return UsageError(error);
  if (!read.Operands.empty()) {
    return UsageError("unexpected argument \"" + read.Operands.front() + "\"");
  }
  bool help = false, version = false, sawCd = false, named = false;
  // One entry is there from the start: without --cd it keeps the default file names, and the first
  // --cd fills it instead of adding another.
  options.Cds.assign(1, CdToImport{});
  for (const platform::GivenOption& given : read.Options) {
    // Fetched anew for each option, since a further --cd may move the vector's entries and leave
    // an older reference dangling.
    CdToImport& cd = options.Cds.back();
    switch (given.Id) {
      case kHelpOption:
        help = true;
        break;
      case kVersionOption:
        version = true;
        break;
      case kAreaOption:
      case kAssignFileOption: {
        const bool file = given.Id == kAssignFileOption;
        if (!file) {
          // Parsed only to refuse a malformed text at once; the result is dropped and the text
          // itself is kept. Whether the directory and the area exist cannot be told before the
          // tables are read.
          AreaAssignment assignment;
          if (!ParseAssignment(given.Value, assignment, error)) {
            return UsageError("--area " + error);
          }
        }
        // Files and single areas share one list, which keeps their order on the command line.
        cd.Areas.push_back({file, given.Value});
        options.Unattended = true;
        break;
      }
      case kCdOption:
        // Areas given before the first --cd sit in the entry that this --cd is about to take over,
        // so "--area UTILS=1 --cd X" is refused rather than guessed at. From the second --cd on,
        // earlier areas belong to the CD before.
        if (!sawCd && !cd.Areas.empty()) {
          return UsageError("with --cd, give --area and --assign-file after the --cd they are for");
        }
        // Catches --listing or --dirs before --cd; their own case catches the other order.
        if (named) return UsageError("--listing and --dirs do not go with --cd");
        if (sawCd) options.Cds.emplace_back();
        sawCd = true;
        // `cd` is not used here, because emplace_back may just have invalidated it. "--cd
        // /media/cd1" gives "/media/cd1/DIR.TXT" and "/media/cd1/CDROM.DIR".
        options.Cds.back().Folder = given.Value;
        options.Cds.back().Directories = given.Value + "/DIR.TXT";
        options.Cds.back().Listing = given.Value + "/CDROM.DIR";
        options.Unattended = true;
        break;
      case kListingOption:
      case kDirsOption:
        if (sawCd) return UsageError("--listing and --dirs do not go with --cd");
        named = true;
        (given.Id == kListingOption ? cd.Listing : cd.Directories) = given.Value;
        break;
      case kDryRunOption:
        options.DryRun = true;
        break;
      // An option added to kOptions without a case of its own would end up here and be taken for
      // --json.
      default:  // kJsonOption
        options.Json = true;
        break;
    }
  }
  if (help || version) {
    // Every option counts, even a repeated one: "--help --help" is refused too.
    if (read.Options.size() > 1) return UsageError("--help and --version stand alone");
    return Answer(help ? ImportHelpText() : "trzint " + std::string(platform::kVersion) + "\n");
  }
  // Checked after the loop because --dry-run may stand before the --area or --cd that makes the
  // run unattended. With both flags given, the message names --dry-run.
  if (!options.Unattended && (options.DryRun || options.Json)) {
    return UsageError(std::string(options.DryRun ? "--dry-run" : "--json") +
                      " needs an unattended import: give the areas (--area, --assign-file) or "
                      "--cd");
  }
  return std::nullopt;
}

}  // namespace importer
