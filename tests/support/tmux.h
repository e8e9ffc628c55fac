// End-to-end tests through a real terminal: a program runs in a detached tmux session of its own
// (own server socket, no user configuration, no status line, escape-time 0), keys are sent as
// tmux key names, and the pane is captured as text or as cells with their colours.
//
// The program runs as
//   cd <folder> && sh -c 'echo $$ > pid; exec env TERM=... <settings> <program>';
//   echo $? > rc; stty -a > modes; exec sleep ...
// so that its process id, its exit code and the terminal modes it left behind can be read, and
// the pane stays open after it ended. Everything is waited for by polling with a deadline.
#pragma once
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/temp_folder.h"

namespace test_support {

// One cell of a captured pane: its character (UTF-8) and the SGR colours tmux reports for it.
struct PaneCell {
  std::string Text = " ";
  int Foreground = -1;  // ANSI colour 0-255, -1 = the terminal's default
  int Background = -1;
  bool Bold = false;
  bool Reverse = false;
  bool Underline = false;
};

struct TmuxOptions {
  int Columns = 80;
  int Rows = 25;
  std::string Term = "tmux-256color";
  std::vector<std::pair<std::string, std::string>> Settings;  // extra environment variables
  // Keeps every byte the program sends to the terminal (tmux's pipe-pane, set up before the
  // program starts), for RecordedOutput.
  bool RecordOutput = false;
};

class TmuxSession {
 public:
  TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;
  ~TmuxSession();  // kills the session's server

  // True when tmux can be run here.
  static bool Available();

  // Starts `program` in `folder`. False (with a test failure) when tmux does not start.
  bool Start(const std::string& program, const std::string& folder,
             const TmuxOptions& options = {});

  // Keys by tmux name ("Escape", "M-p", "Enter", "BTab", "Home", "C-z", "7").
  void SendKeys(std::initializer_list<std::string_view> keys);
  // Raw bytes, written as hex ("f0" = Alt-P with the eighth bit).
  void SendHex(std::string_view hexBytes);
  void Resize(int columns, int rows);

  // The pane's lines as text (UTF-8, no trailing blanks).
  std::vector<std::string> CaptureLines();
  std::string Capture();
  // The pane's cells with colours: Cells()[row - 1][column - 1].
  std::vector<std::vector<PaneCell>> CaptureCells();

  // Polls the pane until `text` shows (true) or `timeoutSeconds` passed (false).
  bool WaitForText(std::string_view text, int timeoutSeconds = 20);
  // Polls until `test` holds for the captured text.
  bool WaitUntil(const std::function<bool(const std::string&)>& test, int timeoutSeconds = 20);

  // The bytes the program has sent to its terminal so far, as the terminal received them (with
  // TmuxOptions::RecordOutput), once no more have come for a moment.
  std::string RecordedOutput();

  // True when the pane's terminal shows its cursor (the program has not hidden it).
  std::optional<bool> CursorVisible();

  // The program's process id, once it has started.
  std::optional<int> ProgramPid(int timeoutSeconds = 20);
  // Waits for the program to end and gives its exit code.
  std::optional<int> WaitForExit(int timeoutSeconds = 20);
  // `stty -a` of the pane's terminal after the program ended (after WaitForExit).
  std::string TerminalModesAfterExit(int timeoutSeconds = 20);

 private:
  // Runs tmux with this session's socket; returns its standard output, nothing on failure.
  std::optional<std::string> Tmux(const std::vector<std::string>& arguments);
  std::optional<std::string> ReadWhenComplete(const std::string& path, int timeoutSeconds);

  TempFolder work_;
  std::string socket_;
  bool started_ = false;
};

// A 1-based (row, column) of the first place where `text` stands in captured lines.
std::optional<std::pair<int, int>> FindInLines(const std::vector<std::string>& lines,
                                               std::string_view text);

}  // namespace test_support
