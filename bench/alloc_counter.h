// Counts heap allocations of the whole process (alloc_counter.cpp replaces
// the global operator new), so a benchmark can report allocations per
// operation.
#pragma once

#include <atomic>

namespace zk::bench {
extern std::atomic<long long> g_allocations;
}
