// Running code and programs in child processes, for tests of the ways a program ends (exit codes,
// exit handlers, signals, lines on stdout and stderr).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct ChildResult {
  int ExitCode = -1;  // the code passed to exit, or -1 when the child was killed
  int Signal = 0;     // the signal that killed the child, or 0
  std::string Stdout;
  std::string Stderr;
};

// Runs `body` in a forked child; a return from `body` ends the child with exit code 0 (through
// exit(), so atexit handlers run). Output of the child is captured.
ChildResult RunInChild(const std::function<void()>& body);

// Runs the program at `path` with `arguments` in `folder`, with the environment of this process
// changed by `settings` (name, value; an empty value unsets the name). Waits at most
// `timeoutSeconds`, then kills it.
ChildResult RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                       const std::string& folder,
                       const std::vector<std::pair<std::string, std::string>>& settings = {},
                       int timeoutSeconds = 60);

// A child started to run beside the test, which the test may signal and then wait for.
class RunningChild {
 public:
  explicit RunningChild(const std::function<void()>& body);
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  ~RunningChild();

  int Pid() const { return pid_; }
  // Waits until the child has written `text` to its stdout (or `timeoutSeconds` passed).
  bool WaitForOutput(const std::string& text, int timeoutSeconds = 30);
  void SendSignal(int number);
  ChildResult Wait(int timeoutSeconds = 30);

 private:
  int pid_ = -1;
  std::string stdoutPath_, stderrPath_, folder_;
};

// Takes a classic record lock (owned by the process, not by the open file, as programs other than
// ours take them) for shared reading on `length` bytes of `fd` from `offset`. True when granted.
bool TakeClassicReadLock(int fd, int64_t offset, int64_t length);

// The build folder's path of a built program. Inline, because only the test executables know
// TRZ_BINARY_DIR.
inline std::string BuiltProgram(const std::string& name) {
#ifdef TRZ_BINARY_DIR
  return std::string(TRZ_BINARY_DIR) + "/" + name;
#else
  return name;
#endif
}

}  // namespace test_support
