// Entry point of trzint: the program has no command line; everything comes from the board's
// files in the current folder.
#include "engine/engine.h"
#include "importer/program.h"
#include "platform/runtime.h"

int main() {
  // Registered first, so that it runs last, after the screen is put back.
  platform::RegisterExitHandler(importer::ShowDriveNotice);
  // The engine next: its exit handler must be in place before anything can end the program.
  engine::InitializeEngine();
  platform::InstallSignalFlags();
  const int code = importer::RunProgram();
  platform::Exit(code);
}
