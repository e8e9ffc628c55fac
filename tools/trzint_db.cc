// trzint-db: inspect, check and repair the board's file database (importer/db_tool.h).
#include <iostream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "importer/db_tool.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  // The engine's exit handler first: every way out releases what the tool holds.
  engine::InitializeEngine();
  platform::InstallSignalFlags();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const int code = importer::RunDbTool(arguments, std::cout, std::cerr);
  std::cout.flush();
  platform::Exit(code);
}
