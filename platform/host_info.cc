/*
 * Asks the host by POSIX calls; a name or folder lookup that fails gives an empty text. The test
 * override replaces just the source of the machine name, so it is cut and trimmed too.
 */
#include "platform/host_info.h"

#include <unistd.h>

#include <cstdlib>

namespace platform {
namespace {
std::string machineNameOverride;
}

std::string MachineName() {
  std::string name;
  if (!machineNameOverride.empty()) {
    name = machineNameOverride;
  } else {
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
    name = buffer;
  }
  // Cutting comes before trimming, since the cut can leave a blank at the end.
  if (name.size() > 15) name.resize(15);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

void SetMachineNameForTest(std::string_view name) { machineNameOverride.assign(name); }

std::string CurrentFolder() {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) == nullptr) return {};
  return buffer;
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::optional<std::string> Setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace platform
