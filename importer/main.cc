// Entry point of trzint: everything comes from the board's files in the current folder; the command
// line only asks for the help or the version.
#include <optional>
#include <span>

#include "engine/engine.h"
#include "importer/program.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  const std::span<const char* const> arguments(argv + 1, static_cast<size_t>(argc - 1));
  if (const std::optional<int> answered = importer::AnswerCommandLine(arguments)) return *answered;
  // Registered first, so that it runs last, after the screen is put back.
  platform::RegisterExitHandler(importer::ShowDriveNotice);
  // The engine next: its exit handler must be in place before anything can end the program.
  engine::InitializeEngine();
  platform::InstallSignalFlags();
  const int code = importer::RunProgram();
  platform::Exit(code);
}
