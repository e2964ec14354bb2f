/*
 * Reads the check's arguments in two separate steps. parse_check_options looks up each option by
 * name and keeps the default when a number can't be read, without reporting anything;
 * foreign_check_argument walks the list in order and finds what belongs to no option. An option
 * added to one must be added to the other, through kFlags or kValued, or it will be reported as
 * foreign.
 */
#include "rescheck/options.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <string_view>

#include "json/de.h"
#include "text/port.h"
#include "text/unicode_case.h"

namespace tavrik::rescheck {

namespace {

// The argument after the first exact match of `name`; nullopt when the option
// or its value is missing.
std::optional<std::string> value_of(const std::vector<std::string>& args, std::string_view name) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

bool has(const std::vector<std::string>& args, std::string_view name) {
  return std::find(args.begin(), args.end(), name) != args.end();
}

// An optional "+" and decimal digits that fit 64 bits.
std::optional<std::uint64_t> unsigned_decimal(std::string_view t) {
  // from_chars accepts no "+", so it is removed first. It stops at the first non-digit, and the
  // end check below then rejects text such as "12ms"; a minus sign fails at once.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return n;
}

constexpr std::string_view kFlags[] = {"--all", "--yes"};
constexpr std::string_view kValued[] = {"--only", "--hold", "--workers", "--host", "--rest", "--osc"};

bool one_of(std::span<const std::string_view> names, std::string_view a) {
  return std::find(names.begin(), names.end(), a) != names.end();
}

}  // namespace

std::optional<std::string> foreign_check_argument(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i == 0 && !a.starts_with("--")) continue;  // the report path
    if (!json::valid_utf8(a) || one_of(kFlags, a)) continue;
    if (one_of(kValued, a)) {
      // Steps over the option's value, so that it is not taken for a foreign argument. When the
      // option comes last, the loop simply ends.
      ++i;
      continue;
    }
    return a;
  }
  return std::nullopt;
}

CheckOptions parse_check_options(const std::vector<std::string>& args) {
  CheckOptions o;
  if (!args.empty() && !args.front().starts_with("--")) o.report_path = args.front();
  o.all = has(args, "--all");
  o.yes = has(args, "--yes");
  if (auto v = value_of(args, "--only")) o.only = ascii_lower(*v);
  // Out-of-range numbers are clamped, not refused: 50 becomes 120 and 9999 becomes 3000, while
  // "abc" leaves 300. The clamp is done in 64 bits before the cast, since 4294967396 cut to 32
  // bits would turn into 100.
  if (auto v = value_of(args, "--hold"))
    if (auto n = unsigned_decimal(*v))
      o.hold_ms = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*n, kMinHoldMs, kMaxHoldMs));
  if (auto v = value_of(args, "--workers"))
    if (auto n = unsigned_decimal(*v)) o.workers = static_cast<unsigned>(std::clamp<std::uint64_t>(*n, 1, kMaxWorkers));
  if (auto v = value_of(args, "--host")) o.host = *v;
  if (auto v = value_of(args, "--rest")) o.rest = parse_port(*v);
  if (auto v = value_of(args, "--osc")) o.osc = parse_port(*v);
  return o;
}

}  // namespace tavrik::rescheck
