// Peak memory of the real program: trzint runs on a pseudo-terminal in a generated board with a
// listing of --files lines (default 100 000), the directories are given areas on the main screen
// as an operator types them, Alt-S starts the import, and when every placeholder is there Esc
// (again, until it has ended: the first may close the import's summary) ends the program. The peak resident set is read from /proc (VmHWM) before Esc and from the
// child's resource usage after it ended; the bytes the program sent to the terminal per line show
// that the screen is refreshed per frame, not per line.
//
//   bench_memory --trzint=PATH [--files=N] [--strace] [--keep-database=FOLDER]
//
// With --strace the program runs under `strace -f -c` and its system-call summary is printed.
// --keep-database copies the database folder the run made to FOLDER (the generated board is the
// same in every run, so two builds of the program can be shown to write the same bytes).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/generated_board.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pty {
  int Master = -1;
  pid_t Child = -1;
  std::string Seen;  // the newest output, for waiting on a text
  uint64_t Bytes = 0;

  // Reads what the program wrote, for up to `ms`.
  void Drain(int ms) {
    pollfd fd{Master, POLLIN, 0};
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
      if (poll(&fd, 1, 10) <= 0) continue;
      char buffer[65536];
      const ssize_t n = read(Master, buffer, sizeof buffer);
      if (n <= 0) return;
      Bytes += static_cast<uint64_t>(n);
      Seen.append(buffer, static_cast<size_t>(n));
      if (Seen.size() > 1 << 16) Seen.erase(0, Seen.size() - (1 << 15));
    }
  }
  bool WaitFor(const char* text, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
      if (Seen.find(text) != std::string::npos) return true;
      Drain(50);
    }
    return false;
  }
  // One key (the bytes of one key press, e.g. ESC s for Alt-S, arrive together).
  void Send(const std::string& key) {
    if (write(Master, key.data(), key.size()) != static_cast<ssize_t>(key.size())) return;
    Drain(30);
  }
};

int64_t CountPlaceholders(const bench::fs::path& board) {
  int64_t count = 0;
  for (int a = 1; a <= bench::kBenchAreas; ++a) {
    const bench::fs::path folder = board / "AREAS" / bench::AreaFolder(a);
    std::error_code error;
    for (auto it = bench::fs::directory_iterator(folder, error);
         !error && it != bench::fs::directory_iterator(); it.increment(error)) {
      ++count;
    }
  }
  return count;
}

int64_t StatusKilobytes(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0)
      return std::strtoll(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

// The process whose memory counts: trzint itself, also when it runs under strace.
pid_t ProgramPid(pid_t child, bool traced) {
  if (!traced) return child;
  std::ifstream children("/proc/" + std::to_string(child) + "/task/" + std::to_string(child) +
                         "/children");
  pid_t pid = -1;
  children >> pid;
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  std::string trzint;
  std::string keepDatabase;
  bool traced = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--trzint=", 9) == 0) trzint = argv[i] + 9;
    if (std::strncmp(argv[i], "--keep-database=", 16) == 0) keepDatabase = argv[i] + 16;
    if (std::strcmp(argv[i], "--strace") == 0) traced = true;
  }
  if (trzint.empty()) {
    std::fprintf(stderr, "usage: bench_memory --trzint=PATH [--files=N] [--strace]\n");
    return 2;
  }
  trzint = bench::fs::absolute(trzint).string();
  const int64_t files = bench::NumberArgument(argc, argv, "files", 100000);
  bench::ScratchFolder folder("trz-bench-memory");
  const bench::fs::path& board = folder.Path();
  bench::LayOutBoard(board, {2, 0, 1}, 0, static_cast<uint64_t>(files));
  const std::string straceOut = (board / "strace.txt").string();

  Pty pty;
  winsize size{25, 80, 0, 0};
  pty.Child = forkpty(&pty.Master, nullptr, nullptr, &size);
  if (pty.Child < 0) {
    std::perror("forkpty");
    return 1;
  }
  if (pty.Child == 0) {
    if (chdir(board.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm-256color", 1);
    setenv("ESCDELAY", "25", 1);
    unsetenv("NO_COLOR");
    if (traced) {
      execlp("strace", "strace", "-f", "-c", "-o", straceOut.c_str(), trzint.c_str(), nullptr);
    } else {
      execl(trzint.c_str(), trzint.c_str(), nullptr);
    }
    _exit(127);
  }
  if (!pty.WaitFor("PICK", 30)) {
    std::fprintf(stderr, "bench_memory: the main screen did not show\n");
    kill(pty.Child, SIGKILL);
    return 1;
  }
  // Directory d gets area (d - 1) % 9 + 1: one digit each, Tab to the next field.
  for (int d = 1; d <= bench::kBenchDirectories; ++d) {
    pty.Send(std::string(1, static_cast<char>('1' + (d - 1) % 9)));
    pty.Send("\t");
  }
  const uint64_t bytesBefore = pty.Bytes;
  const auto start = Clock::now();
  pty.Send("\x1bs");  // Alt-S
  int64_t placeholders = 0;
  while (placeholders < files && Clock::now() - start < std::chrono::minutes(20)) {
    pty.Drain(500);
    placeholders = CountPlaceholders(board);
  }
  pty.Drain(500);
  const double seconds = bench::SecondsSince(start);
  const uint64_t importBytes = pty.Bytes - bytesBefore;
  const pid_t program = ProgramPid(pty.Child, traced);
  const int64_t hwm = StatusKilobytes(program, "VmHWM:");
  const int64_t rss = StatusKilobytes(program, "VmRSS:");
  // The first Esc may close the summary the import leaves on the screen; one every two seconds
  // until the program has ended.
  pty.Send("\x1b");
  int status = 0;
  rusage usage{};
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  auto nextEsc = Clock::now() + std::chrono::seconds(2);
  while (wait4(pty.Child, &status, WNOHANG, &usage) == 0) {
    if (Clock::now() > deadline) {
      kill(pty.Child, SIGKILL);
      wait4(pty.Child, &status, 0, &usage);
      break;
    }
    if (Clock::now() > nextEsc) {
      pty.Send("\x1b");
      nextEsc = Clock::now() + std::chrono::seconds(2);
    }
    pty.Drain(50);
  }
  close(pty.Master);
  if (!keepDatabase.empty()) {
    std::error_code error;
    bench::fs::copy(board / "DB", keepDatabase, bench::fs::copy_options::recursive, error);
    if (error)
      std::fprintf(stderr, "bench_memory: database not kept: %s\n", error.message().c_str());
  }

  std::printf("trzint, %lld-line listing, network type 2, open mode 0, on an 80 x 25 terminal\n\n",
              static_cast<long long>(files));
  std::printf("| %-44s | %12s |\n", "measure", "value");
  std::printf("|----------------------------------------------|--------------|\n");
  std::printf("| %-44s | %12lld |\n", "files imported (placeholders)",
              static_cast<long long>(placeholders));
  std::printf("| %-44s | %12.1f |\n", "import time, s", seconds);
  std::printf("| %-44s | %12.0f |\n", "files/s (real terminal)", placeholders / seconds);
  std::printf("| %-44s | %9.2f MB |\n", "peak RSS (VmHWM) at the end of the import", hwm / 1024.0);
  std::printf("| %-44s | %9.2f MB |\n", "RSS at the end of the import", rss / 1024.0);
  std::printf("| %-44s | %9.2f MB |\n",
              traced ? "peak RSS of strace and its child (rusage)" : "peak RSS after exit (rusage)",
              usage.ru_maxrss / 1024.0);
  std::printf("| %-44s | %12.2f |\n", "terminal bytes per listing line",
              static_cast<double>(importBytes) / static_cast<double>(files));
  std::printf("| %-44s | %12d |\n", "exit code",
              WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
  if (traced) {
    std::printf("\nstrace -f -c of the whole run:\n\n");
    std::ifstream summary(straceOut);
    std::string line;
    while (std::getline(summary, line)) std::printf("    %s\n", line.c_str());
  }
  return placeholders == files ? 0 : 1;
}
