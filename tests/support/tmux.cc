/*
 * Drives a program inside a private tmux server by running the tmux client once per action and
 * reading what it prints. `Start` must come first: it writes the configuration, builds a nested
 * shell command and opens the session. From then on the pane's shell and this process communicate
 * through small files in `work_`, which hold the process id, exit code, terminal modes and
 * recorded output. Keys and resizes go in through tmux commands; screen contents come back through
 * captures, either as plain text or parsed from SGR sequences into cells. Waiting is done by
 * polling against a steady clock.
 */
#include "tests/support/tmux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace test_support {
namespace {

// How long the pane's shell sleeps after the program has ended, in seconds. The last screen can be
// captured only during this time, because the session closes with its shell.
constexpr int kRemainSeconds = 600;
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// Quotes a text for sh: 'text', with every ' written as '\''.
std::string Quoted(std::string_view text) {
  // Example: it's becomes 'it'\''s', that is, close the quotes, add an escaped quote, open them
  // again. Calls can be nested, as `Start` does, since each level of sh removes exactly one layer.
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs `arguments` (no shell) with a UTF-8 locale and without a surrounding tmux's variables,
// and returns its standard output, or nothing when it could not run or failed.
std::optional<std::string> RunCommand(const std::vector<std::string>& arguments) {
  int output[2];
  if (pipe(output) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in this order in the child: the write end must become stdout before both
  // original descriptors are closed.
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  posix_spawn_file_actions_addclose(&actions, output[1]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view item(*entry);
    // With TMUX set, the client would take itself to be running inside another session. LC_ALL is
    // dropped so that the value appended below is the only one.
    if (item.starts_with("TMUX=") || item.starts_with("TMUX_PANE=") ||
        item.starts_with("LC_ALL=")) {
      continue;
    }
    environment.emplace_back(item);
  }
  environment.emplace_back("LC_ALL=C.UTF-8");
  // Holds pointers into the strings of `environment`, so that vector must not change from here
  // until the spawn. The same goes for `copies` and `argv`.
  std::vector<char*> envp;
  for (std::string& item : environment) envp.push_back(item.data());
  envp.push_back(nullptr);
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its write end, or the read loop below would never see end of file.
  close(output[1]);
  if (spawned != 0) {
    close(output[0]);
    return std::nullopt;
  }
  // The pipe is drained before waitpid: a child with more output than the pipe can hold would
  // block in write and never exit.
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(output[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(output[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal counts as failure too, and any output already collected is then discarded.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

// Applies one SGR sequence's parameters to `cell`.
void ApplySgr(const std::vector<int>& parameters, PaneCell& cell) {
  // A bare ESC[m carries no parameters and means a full reset, like ESC[0m.
  if (parameters.empty()) {
    cell = PaneCell{};
    return;
  }
  for (size_t i = 0; i < parameters.size(); ++i) {
    const int p = parameters[i];
    if (p == 0) {
      cell = PaneCell{};
    } else if (p == 1) {
      cell.Bold = true;
    } else if (p == 4) {
      cell.Underline = true;
    } else if (p == 7) {
      cell.Reverse = true;
    } else if (p == 22) {
      cell.Bold = false;
    } else if (p == 24) {
      cell.Underline = false;
    } else if (p == 27) {
      cell.Reverse = false;
    } else if (p >= 30 && p <= 37) {
      cell.Foreground = p - 30;
    } else if (p == 39) {
      cell.Foreground = -1;
    } else if (p >= 40 && p <= 47) {
      cell.Background = p - 40;
    } else if (p == 49) {
      cell.Background = -1;
    } else if (p >= 90 && p <= 97) {
      // Bright colours follow the eight normal ones: 91 gives 91 - 90 + 8 = 9.
      cell.Foreground = p - 90 + 8;
    } else if (p >= 100 && p <= 107) {
      cell.Background = p - 100 + 8;
    } else if ((p == 38 || p == 48) && i + 2 < parameters.size() && parameters[i + 1] == 5) {
      (p == 38 ? cell.Foreground : cell.Background) = parameters[i + 2];
      // Skips the 5 and the colour number, which would otherwise be read as attributes of their
      // own. With 38;5;4;1 the foreground becomes 4, and the loop goes on at the 1 (bold) instead
      // of taking the 4 for underline.
      i += 2;
    }
  }
}

// Length of a character judged by its first byte: 0xE2 >> 4 is 0xE, so three bytes. A stray
// continuation byte counts as one, so the caller's scan always moves forward.
size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// Together with the process id this gives each session its own socket name, even when one test
// process creates several.
std::atomic<int> sessionNumber{0};

}  // namespace

TmuxSession::TmuxSession()
    : socket_("trzint-" + std::to_string(getpid()) + "-" + std::to_string(sessionNumber++)) {}

TmuxSession::~TmuxSession() {
  // Without a started session there is no server on this socket to end.
  if (started_) Tmux({"kill-server"});
}

bool TmuxSession::Available() { return RunCommand({"tmux", "-V"}).has_value(); }

std::optional<std::string> TmuxSession::Tmux(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"tmux", "-u", "-L", socket_, "-f", work_.At("tmux.conf")};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunCommand(command);
}

bool TmuxSession::Start(const std::string& program, const std::string& folder,
                        const TmuxOptions& options) {
  // Read before the first session is made, so the pane never shows a status line.
  WriteBytes(work_.At("tmux.conf"),
             "set -g status off\nset -g escape-time 0\nset -g history-limit 0\n");
  std::string settings = "TERM=" + Quoted(options.Term) + " LC_ALL=C.UTF-8";
  // These follow TERM and LC_ALL, and env applies assignments from left to right, so a setting of
  // the same name wins. Only the value is quoted; the name must be a plain variable name.
  for (const auto& [name, value] : options.Settings) settings += " " + name + "=" + Quoted(value);
  // A recorded run waits for the recording to be in place before the program starts.
  const std::string wait =
      options.RecordOutput ? "while [ ! -e " + Quoted(work_.At("go")) + " ]; do sleep 0.02; done; "
                           : std::string();
  // `exec` keeps the process id, so the number the shell writes for itself is later that of the
  // program. In a recorded run the wait comes first, so the pid file does not appear before the
  // recording is set up.
  const std::string inner = wait + "echo $$ > " + Quoted(work_.At("pid")) + "; exec env " +
                            settings + " " + Quoted(program);
  // The outer shell outlives the program and notes its exit status first, then the terminal modes.
  // A program ended by a signal shows up as 128 plus the signal number, for example 143 for
  // SIGTERM.
  const std::string command = "cd " + Quoted(folder) + " && sh -c " + Quoted(inner) +
                              "; echo $? > " + Quoted(work_.At("rc.tmp")) + "; mv " +
                              Quoted(work_.At("rc.tmp")) + " " + Quoted(work_.At("rc")) +
                              "; stty -a > " + Quoted(work_.At("modes.tmp")) + " 2>&1; mv " +
                              Quoted(work_.At("modes.tmp")) + " " + Quoted(work_.At("modes")) +
                              "; exec sleep " + std::to_string(kRemainSeconds);
  const std::optional<std::string> started =
      Tmux({"new-session", "-d", "-s", "main", "-x", std::to_string(options.Columns), "-y",
            std::to_string(options.Rows), "sh -c " + Quoted(command)});
  if (!started) {
    ADD_FAILURE() << "tmux did not start a session";
    return false;
  }
  // Set before the recording is attempted, so the destructor ends the server even if `Start` fails
  // below.
  started_ = true;
  if (options.RecordOutput) {
    if (!Tmux({"pipe-pane", "-O", "-t", "main", "cat > " + Quoted(work_.At("output"))})) {
      ADD_FAILURE() << "tmux pipe-pane failed";
      return false;
    }
    // Creating this file ends the wait loop in the pane; its contents do not matter.
    WriteBytes(work_.At("go"), "");
  }
  return true;
}

std::string TmuxSession::RecordedOutput() {
  // The pipe lags a little behind the pane: read until the file stops growing.
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string now = PathExists(work_.At("output")) ? ReadBytes(work_.At("output")) : "";
    // Two equal, non-empty reads 300 ms apart count as settled. Empty output is never taken as
    // settled, so a program that prints nothing costs the full ten seconds before "" is returned.
    if ((now == output && !now.empty()) || std::chrono::steady_clock::now() > deadline) return now;
    output = now;
  }
}

void TmuxSession::SendKeys(std::initializer_list<std::string_view> keys) {
  std::vector<std::string> arguments = {"send-keys", "-t", "main"};
  for (std::string_view key : keys) arguments.emplace_back(key);
  if (!Tmux(arguments)) ADD_FAILURE() << "tmux send-keys failed";
}

void TmuxSession::SendHex(std::string_view hexBytes) {
  std::vector<std::string> arguments = {"send-keys", "-t", "main", "-H"};
  // Splits at white space, as tmux wants one argument per byte: "1b 5b 41" becomes three
  // arguments.
  std::istringstream stream{std::string(hexBytes)};
  std::string byte;
  while (stream >> byte) arguments.push_back(byte);
  if (!Tmux(arguments)) ADD_FAILURE() << "tmux send-keys -H failed";
}

void TmuxSession::Resize(int columns, int rows) {
  if (!Tmux({"resize-window", "-t", "main", "-x", std::to_string(columns), "-y",
             std::to_string(rows)})) {
    ADD_FAILURE() << "tmux resize-window failed";
  }
}

std::string TmuxSession::Capture() {
  // A failed capture looks like an empty pane, so the polling functions simply try again until
  // their deadline.
  return Tmux({"capture-pane", "-p", "-t", "main"}).value_or("");
}

std::vector<std::string> TmuxSession::CaptureLines() { return SplitLines(Capture()); }

std::vector<std::vector<PaneCell>> TmuxSession::CaptureCells() {
  std::vector<std::vector<PaneCell>> rows;
  const std::string text = Tmux({"capture-pane", "-p", "-e", "-t", "main"}).value_or("");
  // tmux writes only the changes from one cell to the next, also across line ends.
  PaneCell pen;
  for (const std::string& line : SplitLines(text)) {
    std::vector<PaneCell> cells;
    for (size_t i = 0; i < line.size();) {
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
        size_t end = i + 2;
        while (end < line.size() && !(line[end] >= 0x40 && line[end] <= 0x7E)) ++end;
        // The scan stopped at the sequence's final byte, in the range 0x40 to 0x7E. Only 'm'
        // changes the pen; other sequences are skipped without producing a cell.
        if (end < line.size() && line[end] == 'm') {
          std::vector<int> parameters;
          std::istringstream list(line.substr(i + 2, end - i - 2));
          std::string item;
          while (std::getline(list, item, ';')) {
            // An omitted parameter means 0: ESC[;1m is read as 0 and 1, a reset followed by bold.
            parameters.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
          }
          ApplySgr(parameters, pen);
        }
        i = end + 1;
        continue;
      }
      // Limited to what is left of the line, so a character cut short at its end cannot carry `i`
      // past it.
      const size_t length =
          std::min(Utf8Length(static_cast<unsigned char>(line[i])), line.size() - i);
      PaneCell cell = pen;
      cell.Text = line.substr(i, length);
      cells.push_back(cell);
      i += length;
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

bool TmuxSession::WaitUntil(const std::function<bool(const std::string&)>& test,
                            int timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    // Tested before the clock is looked at, so even a timeout of 0 gets one capture.
    if (test(Capture())) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool TmuxSession::WaitForText(std::string_view text, int timeoutSeconds) {
  return WaitUntil([text](const std::string& pane) { return pane.find(text) != std::string::npos; },
                   timeoutSeconds);
}

std::optional<std::string> TmuxSession::ReadWhenComplete(const std::string& path,
                                                         int timeoutSeconds) {
  // The files are renamed into place once written, so a file that exists is complete.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    if (PathExists(path)) return ReadBytes(path);
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::optional<bool> TmuxSession::CursorVisible() {
  const std::optional<std::string> flag =
      Tmux({"display-message", "-p", "-t", "main", "#{cursor_flag}"});
  // The reply is the flag and a line end, so the first character decides. No value means tmux gave
  // no answer, which is different from a hidden cursor.
  if (!flag || flag->empty()) return std::nullopt;
  return (*flag)[0] == '1';
}

std::optional<int> TmuxSession::ProgramPid(int timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    if (PathExists(work_.At("pid"))) {
      const std::string text = ReadBytes(work_.At("pid"));
      // Unlike the files read by `ReadWhenComplete`, this one is written in place. The closing
      // newline shows that the whole number has arrived.
      if (!text.empty() && text.back() == '\n') return std::atoi(text.c_str());
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::optional<int> TmuxSession::WaitForExit(int timeoutSeconds) {
  const std::optional<std::string> text = ReadWhenComplete(work_.At("rc"), timeoutSeconds);
  if (!text) return std::nullopt;
  return std::atoi(text->c_str());
}

std::string TmuxSession::TerminalModesAfterExit(int timeoutSeconds) {
  return ReadWhenComplete(work_.At("modes"), timeoutSeconds).value_or("");
}

std::optional<std::pair<int, int>> FindInLines(const std::vector<std::string>& lines,
                                               std::string_view text) {
  for (size_t row = 0; row < lines.size(); ++row) {
    const size_t at = lines[row].find(text);
    if (at == std::string::npos) continue;
    // Columns count characters, not UTF-8 bytes.
    int column = 1;
    for (size_t i = 0; i < at; ++i) {
      // Continuation bytes have the form 10xxxxxx and are not counted. In "é x" the x stands at
      // byte 3; é and the blank count once each, which gives column 3.
      if ((static_cast<unsigned char>(lines[row][i]) & 0xC0) != 0x80) ++column;
    }
    return std::make_pair(static_cast<int>(row) + 1, column);
  }
  return std::nullopt;
}

}  // namespace test_support
