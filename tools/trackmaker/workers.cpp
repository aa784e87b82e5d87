/*
 * Starts a pool of threads that draw job indexes from one shared atomic counter until it passes
 * count.
 */
#include "tools/trackmaker/workers.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

void for_each_in_parallel(size_t count, const std::function<void(size_t)>& job) {
  // hardware_concurrency() may return 0, which would leave no worker to run the jobs.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t workers = std::min(cores, count);
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (size_t w = 0; w < workers; ++w)
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < count;) job(i);
    });
  // The threads use next, count and job by reference, so they must end before this returns.
  for (std::thread& t : pool) t.join();
}
