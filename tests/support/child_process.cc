/*
 * Forks a child whose stdout and stderr go to two files in a fresh temporary folder, and hands
 * back that text with the way the child ended. RunInChild and RunProgram start, wait, read and
 * clean up in one call; RunningChild spreads the same steps over its constructor, Wait and
 * destructor, so that a test can act in between. Both ways reap the child in WaitFor before the
 * result's text is read.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/support/temp_folder.h"

namespace test_support {
namespace {

std::string MakeCaptureFolder() { return MakeTemporaryFolder("trzint-child"); }

// In the child: stdout and stderr go to the capture files.
void RedirectOutput(const std::string& stdoutPath, const std::string& stderrPath) {
  // Text the parent had buffered at the fork is in this copy too. It goes to the old stdout here,
  // before dup2, so that it stays out of the capture file.
  std::fflush(stdout);
  std::fflush(stderr);
  const int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // _exit skips the exit handlers copied from the parent; the test sees code 126.
  if (out < 0 || err < 0) _exit(126);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::close(out);
  ::close(err);
}

// Waits for `pid`, killing it after `timeoutSeconds`.
ChildResult WaitFor(int pid, int timeoutSeconds) {
  ChildResult result;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    // With WNOHANG, waitpid gives 0 while the child still runs, which lets the loop look at the
    // deadline.
    const int done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) {
      ADD_FAILURE() << "waitpid failed";
      return result;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "child " << pid << " did not end in " << timeoutSeconds << " s; killed";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // The blocking waitpid has filled `status`, so the result still reports how the child ended,
      // beside the test failure.
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
  return result;
}

ChildResult Collect(int pid, int timeoutSeconds, const std::string& folder) {
  ChildResult result = WaitFor(pid, timeoutSeconds);
  result.Stdout = ReadBytes(folder + "/stdout");
  result.Stderr = ReadBytes(folder + "/stderr");
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result;
}

}  // namespace

ChildResult RunInChild(const std::function<void()>& body) {
  const std::string folder = MakeCaptureFolder();
  const pid_t pid = ::fork();
  if (pid == 0) {
    RedirectOutput(folder + "/stdout", folder + "/stderr");
    body();
    // Runs the exit handlers and flushes stdio into the capture file, and keeps the child from
    // returning into the test that forked it.
    std::exit(0);
  }
  return Collect(pid, 60, folder);
}

ChildResult RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                       const std::string& folder,
                       const std::vector<std::pair<std::string, std::string>>& settings,
                       int timeoutSeconds) {
  const std::string capture = MakeCaptureFolder();
  std::vector<std::string> words{path};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // The pointers lead into `words`, which must not change after this; execv needs the null at the
  // end.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    RedirectOutput(capture + "/stdout", capture + "/stderr");
    for (const auto& [name, value] : settings) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    // The folder changes before execv, so a relative `path` is looked up from `folder`. Code 125
    // means no such change, 127 that the program did not start.
    if (::chdir(folder.c_str()) != 0) _exit(125);
    ::execv(path.c_str(), argv.data());
    _exit(127);
  }
  return Collect(pid, timeoutSeconds, capture);
}

RunningChild::RunningChild(const std::function<void()>& body) {
  folder_ = MakeCaptureFolder();
  stdoutPath_ = folder_ + "/stdout";
  stderrPath_ = folder_ + "/stderr";
  pid_ = ::fork();
  if (pid_ == 0) {
    RedirectOutput(stdoutPath_, stderrPath_);
    body();
    std::exit(0);
  }
}

RunningChild::~RunningChild() {
  // Still positive only when Wait was not called: the child is then killed and reaped before its
  // folder goes.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

// Searches the whole file anew every 5 ms, so text written before the call counts too. The child
// must flush, since stdout to a file is fully buffered.
bool RunningChild::WaitForOutput(const std::string& text, int timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadBytes(stdoutPath_).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Call it before Wait: afterwards pid_ is -1, which kill takes as every process it may signal.
void RunningChild::SendSignal(int number) { ::kill(pid_, number); }

ChildResult RunningChild::Wait(int timeoutSeconds) {
  ChildResult result = WaitFor(pid_, timeoutSeconds);
  // The number is free for reuse once the child is reaped, so the destructor must not signal it.
  pid_ = -1;
  result.Stdout = ReadBytes(stdoutPath_);
  result.Stderr = ReadBytes(stderrPath_);
  return result;
}

// F_SETLK does not wait: a conflicting lock gives false at once. A `length` of 0 reaches to the
// end of the file, however far it grows.
bool TakeClassicReadLock(int fd, int64_t offset, int64_t length) {
  struct flock record = {};
  record.l_type = F_RDLCK;
  record.l_whence = SEEK_SET;
  record.l_start = offset;
  record.l_len = length;
  return ::fcntl(fd, F_SETLK, &record) == 0;
}

}  // namespace test_support
