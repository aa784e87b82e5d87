#ifndef RALLOX_TOOLS_TRACKMAKER_WORKERS_H
#define RALLOX_TOOLS_TRACKMAKER_WORKERS_H

#include <cstddef>
#include <functional>

// Runs job(i) for every i in [0, count), side by side on one thread per core
// (never more threads than jobs), each thread taking the next index not yet
// taken. Returns once every job has run. The jobs must not share what they
// write.
void for_each_in_parallel(size_t count, const std::function<void(size_t)>& job);

#endif
