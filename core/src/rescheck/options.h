#pragma once
// The command line of the Resolume check: the report path and the options
// that follow "--resolume-check". Invalid values fall back to the defaults;
// an argument that is none of the options is the caller's to refuse.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrik::rescheck {

inline constexpr std::uint32_t kDefaultHoldMs = 300;
inline constexpr std::uint32_t kMinHoldMs = 120;
inline constexpr std::uint32_t kMaxHoldMs = 3000;
inline constexpr unsigned kDefaultWorkers = 4;
inline constexpr unsigned kMaxWorkers = 16;
inline constexpr std::uint16_t kDefaultRestPort = 8080;
inline constexpr std::uint16_t kDefaultOscPort = 7000;

struct CheckOptions {
  std::optional<std::string> report_path;  // the first argument unless it begins with "--"
  bool all = false;
  bool yes = false;
  std::string only;                         // ASCII lower-cased; empty keeps every control
  std::uint32_t hold_ms = kDefaultHoldMs;   // 120..3000
  unsigned workers = kDefaultWorkers;       // 1..16
  std::string host = "127.0.0.1";           // as given, possibly with blanks
  std::optional<std::uint16_t> rest;        // absent: Resolume's preferences, else 8080
  std::optional<std::uint16_t> osc;         // absent: Resolume's preferences, else 7000
};

CheckOptions parse_check_options(const std::vector<std::string>& args);

// The first of `args` that is none of the check's: they are the report path
// first, then the options above, each one that takes a value with the
// argument after it (whatever it is). Text that is not UTF-8 is passed over.
std::optional<std::string> foreign_check_argument(const std::vector<std::string>& args);

}  // namespace tavrik::rescheck
