// Wire layout of the device's 25-byte feature reports, declared once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zk {

inline constexpr std::size_t kReportSize = 25;
using Report = std::array<std::uint8_t, kReportSize>;

// OutReport, the output feature report.
namespace out {
inline constexpr std::size_t kReportId = 0;
inline constexpr std::size_t kH1 = 1;  // command target; flash address bits 23-16 for blocks
inline constexpr std::size_t kH2 = 2;  // address bits 15-8
inline constexpr std::size_t kH3 = 3;  // address bits 7-0
inline constexpr std::size_t kH4 = 4;  // byte count or block kind
inline constexpr std::size_t kD0 = 5;  // D0..D15
inline constexpr std::size_t kDataCount = 16;
inline constexpr std::size_t kBlockFlag = 21;  // set only by firmware blocks
inline constexpr std::size_t kCommand = 24;
}  // namespace out

// InReport, the input feature report as the device returns it.
namespace in {
inline constexpr std::size_t kReportId = 0;
inline constexpr std::size_t kR1 = 1;  // R1..R12
inline constexpr std::size_t kResultCount = 12;
inline constexpr std::size_t kE0 = 5;  // data echo E0..E15, compared with D0..D15
inline constexpr std::size_t kStatus = 24;
}  // namespace in

// Status byte values with a fixed meaning; 2 or more (other than the
// command code) means the device is still busy.
inline constexpr std::uint8_t kStatusDone = 0;
inline constexpr std::uint8_t kStatusDoneOne = 1;

// Named access to the bytes, so no code indexes the reports by number.
inline std::uint8_t& H1(Report& r) { return r[out::kH1]; }
inline std::uint8_t& H2(Report& r) { return r[out::kH2]; }
inline std::uint8_t& H3(Report& r) { return r[out::kH3]; }
inline std::uint8_t& H4(Report& r) { return r[out::kH4]; }
// D(r, 0) is D0 ... D(r, 15) is D15.
inline std::uint8_t& D(Report& r, std::size_t n) { return r[out::kD0 + n]; }
// R(r, 1) is R1 ... R(r, 12) is R12.
inline std::uint8_t R(const Report& r, std::size_t n) { return r[in::kR1 + n - 1]; }
inline std::uint8_t& Status(Report& r) { return r[in::kStatus]; }
inline std::uint8_t Status(const Report& r) { return r[in::kStatus]; }

}  // namespace zk
