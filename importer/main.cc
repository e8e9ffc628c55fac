// Entry point of trzint: everything comes from the board's files in the current folder; the command
// line (command_line.h) may give the areas, which runs the import unattended.
#include <optional>
#include <span>

#include "engine/engine.h"
#include "importer/command_line.h"
#include "importer/program.h"
#include "importer/unattended.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  const std::span<const char* const> arguments(argv + 1, static_cast<size_t>(argc - 1));
  importer::ImportOptions options;
  if (const std::optional<int> answered = importer::ReadImportCommandLine(arguments, options)) {
    return *answered;
  }
  // Registered first, so that it runs last, after the screen is put back.
  platform::RegisterExitHandler(importer::ShowDriveNotice);
  // The engine next: its exit handler must be in place before anything can end the program.
  engine::InitializeEngine();
  platform::InstallSignalFlags();
  const int code = options.Unattended ? importer::RunUnattended(options)
                                      : importer::RunProgram(options.Cds.front());
  platform::Exit(code);
}
