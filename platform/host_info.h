// Facts about the host that stand in for DOS network services.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The machine name as the DOS machine-name service gives it: the host name, at most 15
// characters, trailing blanks removed. Empty when the host has none.
std::string MachineName();
// For tests: a machine name to report instead of the host's (empty text = back to the host's).
void SetMachineNameForTest(std::string_view name);

// The absolute path of the current folder; empty when it cannot be told.
std::string CurrentFolder();

// True when standard error is a terminal (progress is then one line updated in place).
bool StandardErrorIsTerminal();

// The value of an environment setting, or nothing when it is unset or empty.
std::optional<std::string> Setting(const char* name);

}  // namespace platform
