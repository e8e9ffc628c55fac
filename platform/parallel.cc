#include "platform/parallel.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace platform {

int PartCount() {
  constexpr unsigned kMostParts = 4;
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMostParts));
}

void RunParts(int parts, const std::function<void(int part)>& work) {
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(std::max(parts - 1, 0)));
  for (int part = 0; part + 1 < parts; ++part) threads.emplace_back(work, part);
  if (parts > 0) work(parts - 1);
  for (std::thread& thread : threads) thread.join();
}

}  // namespace platform
