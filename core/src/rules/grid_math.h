#pragma once
// Beat-grid arithmetic shared by the rule steps and the spread keys.
#include <cmath>
#include <cstdint>
#include <span>

namespace tavrik::rules_detail {

// Whole numbers of a double, limited to +-4e18 (room left for small sums); 0 for NaN.
inline std::int64_t to_i64(double whole) {
  constexpr double kLimit = 4.0e18;
  if (std::isnan(whole)) return 0;
  if (whole <= -kLimit) return static_cast<std::int64_t>(-kLimit);
  if (whole >= kLimit) return static_cast<std::int64_t>(kLimit);
  return static_cast<std::int64_t>(whole);
}
inline std::int64_t floor_i(double x) { return to_i64(std::floor(x)); }
// Nearest integer, halves away from zero.
inline std::int64_t round_i(double x) { return to_i64(std::round(x)); }

}  // namespace tavrik::rules_detail
