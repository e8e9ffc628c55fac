// The command line of trzint: none (or only --listing and --dirs) shows the form; --area,
// --assign-file or --cd runs the import unattended; --help and --version print their text.
//
//   --area D=A          directory D (number or name in DIR.TXT) gets area A; repeatable
//   --assign-file FILE  the areas of an assignment file (area_assignment.h); repeatable
//   --cd FOLDER         a CD: FOLDER holds its DIR.TXT and CDROM.DIR; repeatable. An --area or
//                       --assign-file after it belongs to it; without one the CD takes its
//                       remembered areas
//   --listing FILE      the listing instead of CDROM.DIR (not with --cd)
//   --dirs FILE         the directory table instead of DIR.TXT (not with --cd)
//   --dry-run           what the import would do, and nothing written (unattended only)
//   --json              the unattended run's summary as JSON
// Options are read as platform::ReadOptions reads them (abbreviations, "--"); no operands.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "importer/area_assignment.h"
#include "platform/options.h"

namespace importer {

// The exit codes of trzint: the one table that --help prints and the documents follow.
inline constexpr platform::ExitCodeRow kTrzintExitCodes[] = {
    {"0", "a normal end, also of a dry run and of an import that refused some lines"},
    {"1",
     "a problem that ended the run (in the log and on standard error), Not Enough Memory, a "
     "terminal that cannot show the screen"},
    {"2", "a file the run reads is not found (run-time error)"},
    {"3", "a path not found (run-time error)"},
    {"4", "too many open files (run-time error)"},
    {"5", "access denied (run-time error)"},
    {"64", "a wrong command line, or areas given that the CD or the board does not have"},
    {"100", "read past the end of a file (run-time error)"},
    {"101", "a write failed: the log, the help or version text (run-time error)"},
    {"128+N", "stopped by signal N (SIGINT, SIGTERM, SIGHUP, Ctrl-C) after the current file"},
};

// Where the areas of one run come from, in the order given: an --area or an --assign-file.
struct AreaSource {
  bool File = false;
  std::string Text;  // "D=A", or the file's name
};

// One CD of the run: its directory table and listing, and its areas.
struct CdToImport {
  std::string Folder;  // empty: the board's folder (no --cd)
  std::string Directories = "DIR.TXT";
  std::string Listing = "CDROM.DIR";
  std::vector<AreaSource> Areas;  // none: the remembered areas (--cd only)
};

struct ImportOptions {
  bool Unattended = false;
  bool DryRun = false;
  bool Json = false;
  std::vector<CdToImport> Cds;  // one without --cd
};

// Reads the command line. Nothing when the program is to run with `options`; else the exit code
// after --help or --version (their text on stdout; a failed write ends the program as a run-time
// error 101 would) or after a usage message on stderr.
std::optional<int> ReadImportCommandLine(std::span<const char* const> arguments,
                                         ImportOptions& options);

// The --help text.
std::string ImportHelpText();

}  // namespace importer
