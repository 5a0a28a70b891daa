// winmm's timer period calls as the window makes them: 1 ms asked and
// given back, each answered TIMERR_NOERROR, and again after that; the
// periods held counted through the calls' seam; and the system's
// resolution seen making the real winmm calls. For the last, this
// program's own imports of timeBeginPeriod and timeEndPeriod are pointed at
// counters that pass each call on to winmm: wine answers timeEndPeriod
// TIMERR_NOERROR also without a period asked before it, and shows the
// period nowhere, so only the calls themselves tell a request from none.
// clang-format off
#include <windows.h>
#include <timeapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/timer_resolution.h"
#include "platform/windows/timer_resolution_windows.h"

namespace zk::windows_timer {
namespace {

TEST(WindowsTimerResolution, OneMillisecondIsAskedAndGivenBackInPairs) {
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(begin());
    EXPECT_TRUE(end());
  }
  TimerResolution& system = systemTimerResolution();
  system.request();
  system.release();
}

// The calls a WinmmPeriod makes, and what the next begin answers.
struct Calls {
  static inline int begins = 0;
  static inline int ends = 0;
  static inline bool granted = true;
  static bool begin() {
    ++begins;
    return granted;
  }
  static bool end() {
    ++ends;
    return true;
  }
  static void reset() {
    begins = ends = 0;
    granted = true;
  }
};

TEST(WinmmPeriod, EachGrantedRequestIsGivenBackOnceAndNothingElse) {
  struct Step {
    const char* what;
    bool request;  // else a release
    bool granted;
    int begins, ends, outstanding;
  };
  const std::vector<Step> steps = {
      {"a release before any request gives nothing back", false, true, 0, 0, 0},
      {"the first request", true, true, 1, 0, 1},
      {"its release", false, true, 1, 1, 0},
      {"a second release", false, true, 1, 1, 0},
      {"a request winmm refuses", true, false, 2, 1, 0},
      {"its release gives nothing back", false, true, 2, 1, 0},
      {"two requests", true, true, 3, 1, 1},
      {"", true, true, 4, 1, 2},
      {"two releases", false, true, 4, 2, 1},
      {"", false, true, 4, 3, 0},
  };
  Calls::reset();
  WinmmPeriod period({Calls::begin, Calls::end});
  for (const Step& step : steps) {
    Calls::granted = step.granted;
    if (step.request) {
      period.request();
    } else {
      period.release();
    }
    EXPECT_EQ(Calls::begins, step.begins) << step.what;
    EXPECT_EQ(Calls::ends, step.ends) << step.what;
    EXPECT_EQ(period.outstanding(), step.outstanding) << step.what;
  }
}

// winmm's two calls as this program imports them, counted on their way.
struct Imported {
  using Call = MMRESULT(WINAPI*)(UINT);
  static inline Call realBegin = nullptr;
  static inline Call realEnd = nullptr;
  static inline std::vector<UINT> begins;
  static inline std::vector<UINT> ends;
  static MMRESULT WINAPI begin(UINT period) {
    begins.push_back(period);
    return realBegin(period);
  }
  static MMRESULT WINAPI end(UINT period) {
    ends.push_back(period);
    return realEnd(period);
  }
};

// Points this program's import slot of winmm's `name` at `to`; the slot's
// old target, or null if the program does not import it.
void* redirectImport(const char* name, void* to) {
  auto* base = reinterpret_cast<std::uint8_t*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* entry =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), "winmm.dll") != 0) continue;
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
      DWORD protection = 0;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
      void* const old = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(to);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return old;
    }
  }
  return nullptr;
}

class SystemResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    Imported::begins.clear();
    Imported::ends.clear();
    Imported::realBegin = reinterpret_cast<Imported::Call>(
        redirectImport("timeBeginPeriod", reinterpret_cast<void*>(&Imported::begin)));
    Imported::realEnd = reinterpret_cast<Imported::Call>(
        redirectImport("timeEndPeriod", reinterpret_cast<void*>(&Imported::end)));
    ASSERT_NE(Imported::realBegin, nullptr) << "timeBeginPeriod is not imported";
    ASSERT_NE(Imported::realEnd, nullptr) << "timeEndPeriod is not imported";
  }
  void TearDown() override {
    if (Imported::realBegin)
      redirectImport("timeBeginPeriod", reinterpret_cast<void*>(Imported::realBegin));
    if (Imported::realEnd)
      redirectImport("timeEndPeriod", reinterpret_cast<void*>(Imported::realEnd));
  }
};

TEST_F(SystemResolution, ARequestAsksWinmmFor1MsAndItsReleaseGivesItBackOnce) {
  TimerResolution& system = systemTimerResolution();
  system.request();
  EXPECT_EQ(Imported::begins, std::vector<UINT>{1});
  EXPECT_TRUE(Imported::ends.empty()) << "held until the release";
  system.release();
  EXPECT_EQ(Imported::begins, std::vector<UINT>{1});
  EXPECT_EQ(Imported::ends, std::vector<UINT>{1});
  system.release();  // nothing left to give back
  EXPECT_EQ(Imported::ends, std::vector<UINT>{1});
}

}  // namespace
}  // namespace zk::windows_timer
