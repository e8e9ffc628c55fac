// The import without a terminal: the areas come from the command line, an assignment file or the
// CD's remembered areas; the same import run, engine calls, locks and log lines as the form's.
//
// Progress goes to standard error: on a terminal one line updated in place (at most five times a
// second), else a plain line every five seconds: files done of the expected, files/s, time left
// (ProgressText). A wait for a busy database is one line on standard error, as at the start. The
// summary goes to standard output when the run ends, one per CD and a total after several, as
// text or (--json) as one JSON object. A dry run opens the database for reading only (and not at
// all when it does not exist yet: then every name is new) and writes nothing anywhere.
//
// Areas given that the CD or the board does not have end the run before anything is imported,
// with a message on standard error and exit code 64; an assignment file that cannot be read with
// exit code 1. A signal stops after the current file; the CDs after it are not imported.
#pragma once
#include <cstdint>
#include <string>

#include "importer/command_line.h"

namespace importer {

// What the progress line says.
struct ProgressFigures {
  int64_t Done = 0;
  int64_t Expected = 1;
  int64_t Milliseconds = 0;  // since the run began
  // A further text for the line (the lock sharing may tell its share here); empty for none.
  std::string Note;
};
// "1234 of 5000 files, 812 files/s, 0:05 left", then "; " and the note when there is one.
std::string ProgressText(const ProgressFigures& figures);

// Runs the unattended import and returns the exit code (0), or ends the program.
int RunUnattended(const ImportOptions& options);

}  // namespace importer
