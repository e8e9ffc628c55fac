/*
 * Runs Parts with real threads to check how work is divided between them and the caller. Run
 * covers every part before it returns, whereas after Start the results may be relied on only once
 * Wait has returned.
 */
#include "platform/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(Parts, RunsEveryPartOnceTheLastOnTheCallersThread) {
  for (const int count : {1, 2, 5}) {
    SCOPED_TRACE(count);
    Parts parts(count);
    ASSERT_EQ(parts.Count(), count);
    for (int round = 0; round < 50; ++round) {
      // Each part writes only the element of its own number, so the vectors need no lock. With a
      // count of 1 the only part is also the last, and the loop over other threads checks nothing.
      std::vector<int> runs(static_cast<size_t>(count), 0);
      std::vector<std::thread::id> threads(static_cast<size_t>(count));
      parts.Run([&](int part) {
        ++runs[static_cast<size_t>(part)];
        threads[static_cast<size_t>(part)] = std::this_thread::get_id();
      });
      EXPECT_EQ(runs, std::vector<int>(static_cast<size_t>(count), 1));
      EXPECT_EQ(threads.back(), std::this_thread::get_id());
      for (int part = 0; part + 1 < count; ++part) {
        EXPECT_NE(threads[static_cast<size_t>(part)], std::this_thread::get_id());
      }
    }
  }
}

TEST(Parts, StartLeavesTheCallerFreeUntilItWaits) {
  Parts parts(4);
  std::atomic<bool> go{false};
  std::atomic<int> done{0};
  const std::function<void(int)> work = [&](int) {
    while (!go) std::this_thread::yield();
    ++done;
  };
  parts.Start(work);
  // The parts wait for this thread: Start has returned before any of them could end.
  EXPECT_FALSE(parts.Done());
  // A failed EXPECT carries on to set `go`; an ASSERT would return here with the parts still
  // spinning on it.
  EXPECT_EQ(done, 0);
  go = true;
  parts.Wait();
  EXPECT_TRUE(parts.Done());
  EXPECT_EQ(done, 3);  // the threads' parts only
  parts.Wait();        // nothing started: at once
}

TEST(Parts, PartCountIsBetweenOneAndEight) {
  EXPECT_GE(PartCount(), 1);
  EXPECT_LE(PartCount(), 8);
}

}  // namespace
}  // namespace platform
