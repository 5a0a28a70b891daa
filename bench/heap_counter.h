// Counts the heap allocations of the whole process, whoever makes them:
// Qt's strings and containers allocate with malloc, not operator new, so
// counting operator new (alloc_counter.h) sees only part of them. Linked
// into one benchmark only, as it replaces the C library's allocator entry
// points.
#pragma once

#include <cstdio>

namespace zk::bench {

// Starts counting, where counting needs starting: on Windows the C
// runtime's allocation functions are replaced in the import tables of the
// modules loaded so far, so call it once the application object (and its
// platform plugin) exists. Returns heapAllocationsCounted().
bool startCountingHeap();

// Allocations so far: malloc, calloc and realloc, and operator new, which
// allocates through malloc.
long long heapAllocations();

// False where this build cannot count them; heapAllocations() is then 0.
bool heapAllocationsCounted();

// Where the allocations come from: while tracing is on, the call stack of
// each allocation (up to a fixed number of them) is kept; printHeapTraces
// prints the distinct stacks, most frequent first, with how often each
// was seen. Only where heapTracesKept() (glibc); a no-op elsewhere.
void traceHeap(bool on);
void printHeapTraces(std::FILE* out, int stacks);
bool heapTracesKept();

}  // namespace zk::bench
