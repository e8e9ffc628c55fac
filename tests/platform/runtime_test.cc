/*
 * Checks how the program ends: exit handlers, run-time errors, signals and the exit codes they
 * give. Code that ends its process or changes its signal handling runs in a child through
 * RunInChild, and the parent compares the exit code, the signal and the captured output. Where a
 * child tests several things it leaves with a different code for each failure, so the code shows
 * which step went wrong.
 */
#include "platform/runtime.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/dos_error.h"
#include "tests/support/child_process.h"

namespace platform {
namespace {

using test_support::ChildResult;
using test_support::RunInChild;

void Say(const char* text) {
  std::fputs(text, stdout);
  // Sends each letter out at once, so the output does not depend on how the process ends.
  std::fflush(stdout);
}
void HandlerA() { Say("A"); }
void HandlerB() { Say("B"); }
void HandlerC() { Say("C"); }
void HandlerThatExitsAgain() {
  Say("X");
  // Ends the program from inside a handler, which must neither start this handler again nor skip
  // the ones still waiting.
  Exit(9);
}

// The exit handlers: a child registers and unregisters them, then ends; each handler prints its
// letter, so the output shows which ran and in what order.
struct HandlerCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*run)();
  int exitCode;
  const char* printed;
};
const HandlerCase kHandlerCases[] = {
    {"Exit runs the handlers in reverse order, once each",
     [] {
       RegisterExitHandler(HandlerA);
       RegisterExitHandler(HandlerB);
       RegisterExitHandler(HandlerC);
       Exit(7);
     },
     7, "CBA"},
    {"a normal end runs the handlers",
     [] {
       RegisterExitHandler(HandlerA);
       RegisterExitHandler(HandlerB);
     },
     0, "BA"},
    {"a handler that ends the program again runs once",
     [] {
       RegisterExitHandler(HandlerA);
       // Exit(3) runs C and then this handler, which prints X and calls Exit(9). The run goes on
       // with A, giving "CXA", and the later code 9 replaces 3.
       RegisterExitHandler(HandlerThatExitsAgain);
       RegisterExitHandler(HandlerC);
       Exit(3);
     },
     9, "CXA"},
    {"an unregistered handler does not run",
     [] {
       RegisterExitHandler(HandlerA);
       RegisterExitHandler(HandlerB);
       UnregisterExitHandler(HandlerA);
       UnregisterExitHandler(HandlerC);  // never registered: nothing happens
       Exit(0);
     },
     0, "B"},
};

TEST(Runtime, ExitHandlersRunAsRegistered) {
  for (const HandlerCase& c : kHandlerCases) {
    SCOPED_TRACE(c.name);
    const ChildResult child = RunInChild(c.run);
    EXPECT_EQ(child.ExitCode, c.exitCode);
    EXPECT_EQ(child.Stdout, c.printed);
  }
}

TEST(Runtime, RunTimeErrorWritesOneLineAndEndsWithItsNumber) {
  const ChildResult child = RunInChild([] {
    RegisterExitHandler(HandlerA);
    RunTimeError(kRunTimeReadPastEnd, "MAKETARR.DAT", "read past end of file");
  });
  EXPECT_EQ(child.ExitCode, 100);
  EXPECT_EQ(child.Stdout, "A") << "the handlers (terminal restore) run first";
  EXPECT_EQ(child.Stderr, "trzint: run-time error 100: MAKETARR.DAT: read past end of file\n");
}

TEST(Runtime, MapsDosErrorsToRunTimeNumbers) {
  struct Case {
    int dos, runTime;
  };
  const Case cases[] = {{kDosFileNotFound, 2}, {kDosPathNotFound, 3},  {kDosTooManyOpenFiles, 4},
                        {kDosAccessDenied, 5}, {kDosInvalidHandle, 6}, {kDosInvalidAccess, 12},
                        {kDosNotReady, 152}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    EXPECT_EQ(RunTimeCodeForDosError(c.dos), c.runTime);
    // A code without a text of its own would fall back to the general failure text, so a
    // difference shows that it has one.
    EXPECT_NE(DosErrorText(c.dos), DosErrorText(kDosGeneralFailure));
  }
  EXPECT_EQ(DosErrorText(kDosFileNotFound), "file not found");
  EXPECT_EQ(DosErrorText(kDosPathNotFound), "path not found");
  EXPECT_EQ(DosErrorText(kDosAccessDenied), "access denied");
}

TEST(Runtime, SignalsOnlySetAFlagAndTheFirstOneStays) {
  const ChildResult child = RunInChild([] {
    InstallSignalFlags();
    if (PendingSignal() != 0) std::exit(10);
    // raise returns only after the signal handler has run, so the flag can be tested on the next
    // line.
    std::raise(SIGTERM);
    if (PendingSignal() != SIGTERM) std::exit(11);
    // The second signal must not overwrite the first; only after ClearPendingSignal is a new one
    // recorded.
    std::raise(SIGINT);
    if (PendingSignal() != SIGTERM) std::exit(12);
    ClearPendingSignal();
    std::raise(SIGHUP);
    if (PendingSignal() != SIGHUP) std::exit(13);
    std::exit(0);
  });
  EXPECT_EQ(child.Signal, 0);
  EXPECT_EQ(child.ExitCode, 0);
}

TEST(Runtime, AWriteToAClosedPipeIsAnErrorNotAKill) {
  const ChildResult child = RunInChild([] {
    // By default SIGPIPE would kill the process at the write below, so this call has to change
    // that as well.
    InstallSignalFlags();
    int ends[2];
    if (pipe(ends) != 0) std::exit(10);
    // With its only read end closed, the pipe makes the write fail with EPIPE.
    close(ends[0]);
    const ssize_t written = write(ends[1], "x", 1);
    std::exit(written < 0 && errno == EPIPE ? 0 : 11);
  });
  EXPECT_EQ(child.Signal, 0);
  EXPECT_EQ(child.ExitCode, 0);
}

TEST(Runtime, EndingForASignalRunsTheHandlersAndGives128PlusItsNumber) {
  const ChildResult child = RunInChild([] {
    RegisterExitHandler(HandlerA);
    ExitForSignal(SIGTERM);
  });
  // SIGTERM is 15, so the code is 143. The child exits by itself and is not killed by the signal,
  // which is what lets HandlerA run.
  EXPECT_EQ(child.ExitCode, 128 + SIGTERM);
  EXPECT_EQ(child.Stdout, "A");
}

}  // namespace
}  // namespace platform
