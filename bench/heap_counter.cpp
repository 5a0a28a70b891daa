#include "heap_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace {
std::atomic<long long> g_heapAllocations{0};
void counted() { g_heapAllocations.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

#if defined(__GLIBC__)

// glibc's own entry points, under which the program's symbols take the
// place of the library's for every shared object of the process.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size) noexcept {
  counted();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  counted();
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) noexcept {
  counted();
  return __libc_realloc(block, size);
}
void free(void* block) noexcept { __libc_free(block); }
}

namespace zk::bench {
long long heapAllocations() { return g_heapAllocations.load(std::memory_order_relaxed); }
bool heapAllocationsCounted() { return true; }
}  // namespace zk::bench

#else

namespace zk::bench {
long long heapAllocations() {
  static_cast<void>(&counted);
  return 0;
}
bool heapAllocationsCounted() { return false; }
}  // namespace zk::bench

#endif
