// The program's ways out, as the DOS run-time library gives them: exit handlers that run once on
// every way the program ends, run-time I/O errors with the classic exit codes, and the signals
// that take the place of an operator breaking off.
//
// Signals (SIGINT, SIGTERM, SIGHUP) only set a flag; the main screen and the import run look at it
// where they look for Esc and end the program in order. Nothing is done inside the handler.
#pragma once
#include <string_view>

namespace platform {

// DOS run-time error numbers used as exit codes.
inline constexpr int kRunTimeFileNotFound = 2;
inline constexpr int kRunTimePathNotFound = 3;
inline constexpr int kRunTimeTooManyOpenFiles = 4;
inline constexpr int kRunTimeAccessDenied = 5;
inline constexpr int kRunTimeReadPastEnd = 100;
inline constexpr int kRunTimeWriteFailed = 101;
// A run that failed for another reason (a fatal log line, too little memory, no usable terminal).
inline constexpr int kExitFailure = 1;

using ExitHandler = void (*)();

// Handlers run in the reverse order of registration, each at most once, on Exit() and on a
// normal return from main (through std::atexit).
void RegisterExitHandler(ExitHandler handler);
void UnregisterExitHandler(ExitHandler handler);
void RunExitHandlers();

// Runs the exit handlers and ends the process with `code`.
[[noreturn]] void Exit(int code);

// Ends the program after a signal: the exit handlers run and the exit code is 128 + `number`.
[[noreturn]] void ExitForSignal(int number);

// Ends the program with a run-time I/O error: one line on stderr that names the file and says what
// went wrong, then Exit(code). `code` is a DOS run-time error number (2, 3, 4, 5, 100, 101, ...).
[[noreturn]] void RunTimeError(int code, std::string_view fileName, std::string_view what);

// Maps a DOS error code to the run-time error number that ends the program.
int RunTimeCodeForDosError(int dosError);
// A short text for a DOS error code ("file not found", "path not found", ...).
std::string_view DosErrorText(int dosError);

// Installs the flag-setting handlers for SIGINT, SIGTERM and SIGHUP (and ignores SIGPIPE and
// SIGXFSZ, so that a write past a file size limit is a short write, not a kill).
void InstallSignalFlags();
// The number of the first signal that arrived, or 0.
int PendingSignal();
// Takes a key that stands for a signal (Ctrl-C in raw mode) as if the signal had arrived.
void SetPendingSignal(int number);
// For tests: forget a signal that arrived.
void ClearPendingSignal();

}  // namespace platform
