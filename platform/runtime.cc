/*
 * Keeps one process-wide stack of exit handlers and one pending-signal number. Exit, ExitForSignal
 * and RunTimeError empty the stack before std::exit, so the atexit callback then finds nothing
 * left; a plain return from main reaches the handlers through that callback. A signal only stores
 * its number, which stays until ordinary code reads it through PendingSignal.
 */
#include "platform/runtime.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dos_error.h"

namespace platform {
namespace {

constexpr size_t kMaxHandlers = 16;
std::array<ExitHandler, kMaxHandlers> handlers{};
size_t handlerCount = 0;
bool atexitInstalled = false;
// This is the type that a signal handler may write while the normal flow reads it.
volatile sig_atomic_t pendingSignal = 0;

void RunAtExit() { RunExitHandlers(); }

void OnSignal(int number) {
  // The first signal wins: SIGTERM after SIGINT leaves SIGINT's number in place until
  // ClearPendingSignal.
  if (pendingSignal == 0) pendingSignal = number;
}

}  // namespace

void RegisterExitHandler(ExitHandler handler) {
  if (!atexitInstalled) {
    std::atexit(RunAtExit);
    atexitInstalled = true;
  }
  // With 16 handlers held, a further one is not stored.
  if (handlerCount < kMaxHandlers) handlers[handlerCount++] = handler;
}

void UnregisterExitHandler(ExitHandler handler) {
  for (size_t i = 0; i < handlerCount; ++i) {
    if (handlers[i] == handler) {
      // Closing the gap keeps the others in order for the reverse run. Only the earliest match
      // goes, so a handler registered twice stays once.
      for (size_t j = i; j + 1 < handlerCount; ++j) handlers[j] = handlers[j + 1];
      --handlerCount;
      return;
    }
  }
}

void RunExitHandlers() {
  // Each handler is taken off the list before it runs, so it runs once even if it exits again.
  while (handlerCount > 0) {
    ExitHandler handler = handlers[--handlerCount];
    handler();
  }
}

void Exit(int code) {
  RunExitHandlers();
  std::fflush(stdout);
  std::exit(code);
}

// SIGINT is 2, for example, and so ends the program with 130.
void ExitForSignal(int number) { Exit(128 + number); }

void RunTimeError(int code, std::string_view fileName, std::string_view what) {
  RunExitHandlers();  // the terminal is restored before the line is written
  std::string line = "trzint: ";
  line += "run-time error " + std::to_string(code) + ": ";
  line += fileName;
  line += ": ";
  line += what;
  line += "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  std::exit(code);
}

int RunTimeCodeForDosError(int dosError) {
  switch (dosError) {
    case kDosFileNotFound:
      return kRunTimeFileNotFound;
    case kDosPathNotFound:
      return kRunTimePathNotFound;
    case kDosTooManyOpenFiles:
      return kRunTimeTooManyOpenFiles;
    case kDosAccessDenied:
      return kRunTimeAccessDenied;
    case kDosInvalidHandle:
      return 6;
    case kDosInvalidAccess:
      return 12;
    case kDosNotReady:
      return 152;
    default:
      // A code without a case is passed on unchanged, so kDosLockViolation ends the program with
      // its own number.
      return dosError;
  }
}

std::string_view DosErrorText(int dosError) {
  switch (dosError) {
    case kDosFileNotFound:
      return "file not found";
    case kDosPathNotFound:
      return "path not found";
    case kDosTooManyOpenFiles:
      return "too many open files";
    case kDosAccessDenied:
      return "access denied";
    case kDosInvalidHandle:
      return "invalid file handle";
    case kDosInvalidAccess:
      return "invalid file access code";
    case kDosNotReady:
      return "drive not ready";
    case kDosLockViolation:
      return "locked by another program";
    case kDosFileExists:
      return "file exists";
    default:
      return "disk error";
  }
}

void InstallSignalFlags() {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking key read returns so the flag is seen
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

int PendingSignal() { return pendingSignal; }
// Going through OnSignal keeps a signal that is already pending.
void SetPendingSignal(int number) { OnSignal(number); }
void ClearPendingSignal() { pendingSignal = 0; }

}  // namespace platform
