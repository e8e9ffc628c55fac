// Work cut into parts that run side by side, for the long reads of the database tool whose work per
// piece depends on the piece alone (the keys a record calls for, the sums of an index page).
//
// The parts run on threads of their own, kept for as long as the Parts live, the last part on the
// caller's thread; Run returns when every part is done. A part touches only what belongs to it and
// what no part changes: nothing of the engine's status, its files or its counts, which are one per
// process (the caller's part is the one that may read).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// The parts worth cutting a piece of work into on this machine: its hardware threads, at most 8
// (the programs share the machine with the board's nodes), at least 1.
int PartCount();

class Parts {
 public:
  // `count` parts (at least 1): count - 1 threads.
  explicit Parts(int count);
  ~Parts();
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;

  int Count() const { return static_cast<int>(threads_.size()) + 1; }
  // Runs work(part) for part = 0 .. Count() - 1 side by side, the last on this thread, and returns
  // when all are done.
  void Run(const std::function<void(int part)>& work);
  // Starts work(part) for part = 0 .. Count() - 2 on the threads and returns at once; Wait returns
  // when they are done (at once when nothing was started). `work` must live until then.
  void Start(const std::function<void(int part)>& work);
  void Wait();
  // True when what Start started is done (or nothing was started): Wait would return at once.
  bool Done();

 private:
  void Serve(int part);

  std::mutex mutex_;
  std::condition_variable started_, finished_;
  const std::function<void(int)>* work_ = nullptr;
  uint64_t round_ = 0;  // counts the calls of Run: a new one starts the threads
  int running_ = 0;     // threads not done with the round
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace platform
