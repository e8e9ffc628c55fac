/*
 * Keeps count - 1 threads that sleep between rounds, with the round's state under mutex_. Start
 * publishes the work and raises round_, each thread in Serve takes the round once and counts
 * running_ down, and Wait returns at zero. A round must be finished before the next Start, which
 * overwrites work_ and running_.
 */
#include "platform/parallel.h"

#include <algorithm>

namespace platform {

int PartCount() {
  constexpr unsigned kMostParts = 8;
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMostParts));
}

Parts::Parts(int count) {
  for (int part = 0; part + 1 < count; ++part) threads_.emplace_back(&Parts::Serve, this, part);
}

Parts::~Parts() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  started_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void Parts::Run(const std::function<void(int part)>& work) {
  Start(work);
  work(Count() - 1);
  Wait();
}

void Parts::Start(const std::function<void(int part)>& work) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    work_ = &work;
    running_ = static_cast<int>(threads_.size());
    ++round_;
  }
  started_.notify_all();
}

void Parts::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [this] { return running_ == 0; });
  work_ = nullptr;
}

bool Parts::Done() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return running_ == 0;
}

void Parts::Serve(int part) {
  uint64_t served = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Comparing round numbers lets a thread that reaches this wait after the notification still
    // see the new round.
    started_.wait(lock, [&] { return stopping_ || round_ != served; });
    if (stopping_) return;
    served = round_;
    const std::function<void(int)>& work = *work_;
    lock.unlock();
    work(part);
    lock.lock();
    if (--running_ == 0) finished_.notify_one();
  }
}

}  // namespace platform
