// trzint-db: inspect, check and repair the board's file database (dbtool/tool.h).
#include <iostream>
#include <string>
#include <vector>

#include "dbtool/tool.h"
#include "engine/engine.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  // The engine's exit handler first: every way out releases what the tool holds.
  engine::InitializeEngine();
  platform::InstallSignalFlags();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const int code = dbtool::RunDbTool(arguments, std::cout, std::cerr);
  std::cout.flush();
  platform::Exit(code);
}
