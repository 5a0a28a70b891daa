/*
 * Keeps one process-wide count of allocation calls, fed by whichever hook the platform allows.
 * Under glibc the program's own malloc family takes the calls, counts them and forwards them to
 * the library; on Windows the import tables of loaded modules are redirected once
 * startCountingHeap() has run; elsewhere nothing is hooked and the count stays 0. The glibc hooks
 * also pass through traced(), which files call stacks in a static array while tracing is on, for
 * printHeapTraces() to group afterwards.
 */
#include "heap_counter.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace {
// Constant-initialized, so allocations made by other static initializers before main() are counted
// correctly. Relaxed order is enough, as no other data is published through it.
std::atomic<long long> g_heapAllocations{0};
#if defined(__GLIBC__)
void traced();
void counted() {
  g_heapAllocations.fetch_add(1, std::memory_order_relaxed);
  traced();
}
#else
void counted() { g_heapAllocations.fetch_add(1, std::memory_order_relaxed); }
#endif
}  // namespace

#if defined(__GLIBC__)

#include <execinfo.h>

#include <map>
#include <vector>

namespace {

// A fixed store, as nothing may be allocated while an allocation is traced.
constexpr int kTraceDepth = 28;
// 65536 stacks. With 8-byte pointers a Trace takes 28 * 8 + 4 bytes, padded to 232, so the store
// is about 15 MB of zeroed static memory.
constexpr int kTraces = 1 << 16;
struct Trace {
  void* frames[kTraceDepth];
  int depth;
};
Trace g_traces[kTraces];
std::atomic<int> g_traceCount{0};
std::atomic<bool> g_tracing{false};
// backtrace() may allocate, which leads back through malloc into traced(); the flag ends that
// recursion. It is per thread, so one thread's trace does not suppress another's.
thread_local bool t_inTrace = false;

void traced() {
  if (!g_tracing.load(std::memory_order_relaxed) || t_inTrace) return;
  // Each caller claims its own slot, so threads do not write over each other. The count goes on
  // rising when the store is full: after 70000 allocations 65536 stacks are kept, and the report
  // shows both numbers.
  const int slot = g_traceCount.fetch_add(1, std::memory_order_relaxed);
  if (slot >= kTraces) return;
  t_inTrace = true;
  g_traces[slot].depth = backtrace(g_traces[slot].frames, kTraceDepth);
  t_inTrace = false;
}

}  // namespace

namespace zk::bench {
void traceHeap(bool on) {
  if (on) {
    // The unwinder loads itself at its first use, allocating.
    void* warm[4];
    backtrace(warm, 4);
    // Every switch-on starts again at slot 0 and gives up the earlier stacks; switching off leaves
    // them in place for printing.
    g_traceCount = 0;
  }
  // Set last, so that what the warm-up above allocates is not traced.
  g_tracing = on;
}
bool heapTracesKept() { return true; }
// Turn tracing off first: the map, the vectors and the symbol names built here allocate too, and
// would be filed among the stacks being read.
void printHeapTraces(std::FILE* out, int stacks) {
  const int count = std::min(g_traceCount.load(), kTraces);
  // Stacks are told apart by return address, so two calls from different places in one function
  // count as two stacks.
  std::map<std::vector<void*>, int> seen;
  // Frame 0 and 1 are traced() and counted(), frame 2 the allocator's.
  for (int i = 0; i < count; ++i)
    ++seen[std::vector<void*>(g_traces[i].frames + std::min(3, g_traces[i].depth),
                              g_traces[i].frames + g_traces[i].depth)];
  // Points at the map's keys instead of copying them; map nodes do not move, so the pointers hold
  // as long as the map is left alone.
  std::vector<std::pair<int, const std::vector<void*>*>> order;
  for (const auto& [frames, n] : seen) order.emplace_back(n, &frames);
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  std::fprintf(out, "%d allocations traced (%lld made), %zu distinct stacks\n", count,
               static_cast<long long>(g_traceCount.load()), order.size());
  for (int s = 0; s < stacks && s < static_cast<int>(order.size()); ++s) {
    const auto& frames = *order[s].second;
    std::fprintf(out, "--- %d x\n", order[s].first);
    // One malloc'ed block holds both the pointers and the texts, hence the single free() below. It
    // is null on failure, and each frame then prints as "?".
    char** names =
        backtrace_symbols(const_cast<void**>(frames.data()), static_cast<int>(frames.size()));
    for (std::size_t f = 0; f < frames.size(); ++f)
      std::fprintf(out, "  %s\n", names ? names[f] : "?");
    std::free(names);
  }
}
}  // namespace zk::bench

// glibc's own entry points, under which the program's symbols take the
// place of the library's for every shared object of the process.
extern "C" {
// The counting functions must forward to these names; calling malloc() from inside malloc() would
// recurse without end.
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
// Counts every call, including one that shrinks a block or leaves it where it is.
void* realloc(void* block, std::size_t size) noexcept {
  counted();
  return __libc_realloc(block, size);
}
void free(void* block) noexcept { __libc_free(block); }
}

namespace zk::bench {
// Nothing to install: the replacements are in force from process start.
bool startCountingHeap() { return true; }
long long heapAllocations() { return g_heapAllocations.load(std::memory_order_relaxed); }
bool heapAllocationsCounted() { return true; }
}  // namespace zk::bench

#elif defined(_WIN32)

#include <windows.h>
// After windows.h.
#include <psapi.h>

#include <cstring>
#include <vector>

// Every module calls the C runtime's allocation functions through its
// import table (Qt's DLLs, libstdc++'s operator new, the program): the
// entries of msvcrt.dll's malloc, calloc and realloc are pointed at
// counting ones that call the runtime's own.
namespace {

using Malloc = void*(__cdecl*)(std::size_t);
using Calloc = void*(__cdecl*)(std::size_t, std::size_t);
using Realloc = void*(__cdecl*)(void*, std::size_t);
// The runtime's real functions, called below without a null check, so all three must be set before
// the first import is patched.
Malloc g_malloc = nullptr;
Calloc g_calloc = nullptr;
Realloc g_realloc = nullptr;
bool g_counting = false;

void* __cdecl countedMalloc(std::size_t size) {
  counted();
  return g_malloc(size);
}
void* __cdecl countedCalloc(std::size_t count, std::size_t size) {
  counted();
  return g_calloc(count, size);
}
void* __cdecl countedRealloc(void* block, std::size_t size) {
  counted();
  return g_realloc(block, size);
}

void* replacementFor(const char* name) {
  if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<void*>(&countedMalloc);
  if (std::strcmp(name, "calloc") == 0) return reinterpret_cast<void*>(&countedCalloc);
  if (std::strcmp(name, "realloc") == 0) return reinterpret_cast<void*>(&countedRealloc);
  return nullptr;
}

// Points the module's imports of the runtime's allocation functions at
// the counting ones.
void patch(HMODULE module) {
  // A module handle is its load address, and the offsets in the headers are relative to it.
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return;
  for (auto* entry =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), "msvcrt.dll") != 0) continue;
    // The loader has overwritten FirstThunk with addresses, so without this second table the names
    // of the imports cannot be recovered.
    if (entry->OriginalFirstThunk == 0) continue;
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    // The two tables run in parallel: the n-th name belongs to the n-th address slot.
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      void* replacement = replacementFor(reinterpret_cast<const char*>(byName->Name));
      if (!replacement) continue;
      DWORD protection = 0;
      // The slot may be on a read-only page, so it is made writable for the one store and then
      // given its former protection back.
      if (!VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE,
                          &protection))
        continue;
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), protection, &protection);
    }
  }
}

}  // namespace

namespace zk::bench {
bool startCountingHeap() {
  // A second call patches nothing, so modules loaded after the first successful one stay
  // uncounted.
  if (g_counting) return true;
  HMODULE crt = GetModuleHandleW(L"msvcrt.dll");
  if (!crt) return false;
  g_malloc = reinterpret_cast<Malloc>(reinterpret_cast<void*>(GetProcAddress(crt, "malloc")));
  g_calloc = reinterpret_cast<Calloc>(reinterpret_cast<void*>(GetProcAddress(crt, "calloc")));
  g_realloc = reinterpret_cast<Realloc>(reinterpret_cast<void*>(GetProcAddress(crt, "realloc")));
  if (!g_malloc || !g_calloc || !g_realloc) return false;
  DWORD needed = 0;
  std::vector<HMODULE> modules(1024);
  if (!K32EnumProcessModules(GetCurrentProcess(), modules.data(),
                             static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed))
    return false;
  // `needed` is the size in bytes for all modules and may exceed the buffer: with 8-byte handles,
  // 12000 bytes mean 1500 modules, of which the first 1024 are patched.
  modules.resize(std::min<std::size_t>(modules.size(), needed / sizeof(HMODULE)));
  for (HMODULE module : modules) {
    if (module != crt) patch(module);
  }
  g_counting = true;
  return true;
}
long long heapAllocations() { return g_heapAllocations.load(std::memory_order_relaxed); }
bool heapAllocationsCounted() { return g_counting; }
void traceHeap(bool) {}
void printHeapTraces(std::FILE*, int) {}
bool heapTracesKept() { return false; }
}  // namespace zk::bench

#else

namespace zk::bench {
bool startCountingHeap() { return false; }
long long heapAllocations() {
  // Mentions counted() so that it is not reported as unused in this branch.
  static_cast<void>(&counted);
  return 0;
}
bool heapAllocationsCounted() { return false; }
void traceHeap(bool) {}
void printHeapTraces(std::FILE*, int) {}
bool heapTracesKept() { return false; }
}  // namespace zk::bench

#endif
