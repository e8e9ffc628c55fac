// trzint-db: inspect, check and repair the board's file database (dbtool/tool.h).
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "dbtool/output_stream.h"
#include "dbtool/tool.h"
#include "engine/engine.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  // The engine's exit handler first: every way out releases what the tool holds.
  engine::InitializeEngine();
  platform::InstallSignalFlags();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  dbtool::DescriptorOutput output(STDOUT_FILENO);
  std::ostream out(&output);
  const int code = dbtool::RunDbTool(arguments, out, std::cerr);
  output.Flush();
  dbtool::EndAfterOutputError(output, dbtool::kToolFailed);
  platform::Exit(code);
}
