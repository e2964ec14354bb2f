// The check's command line, its number texts and its report file names.
#include <gtest/gtest.h>

#include "rescheck/options.h"
#include "rescheck/report.h"
#include "rescheck/values.h"

namespace tavrik::rescheck {
namespace {

// Feeds literal argument lists and numbers to plain functions and compares each result with an
// expected value written beside it. The parser's fields are checked first, then the separate
// function that finds the first argument the check does not know, then the texts used in reports.
// No state passes between tests, and none of them opens a file, reads the clock or uses the
// network. Tables hold the edge cases, so a new rule usually means a new row.
TEST(CheckOptions, Defaults) {
  const CheckOptions o = parse_check_options({});
  EXPECT_FALSE(o.report_path);
  EXPECT_FALSE(o.all);
  EXPECT_FALSE(o.yes);
  EXPECT_EQ(o.only, "");
  EXPECT_EQ(o.hold_ms, 300u);
  EXPECT_EQ(o.workers, 4u);
  EXPECT_EQ(o.host, "127.0.0.1");
  EXPECT_FALSE(o.rest);
  EXPECT_FALSE(o.osc);
}

TEST(CheckOptions, ValuesAndTheirLimits) {
  struct Case {
    std::vector<std::string> args;
    std::uint32_t hold;
    unsigned workers;
  };
  // A readable number outside the range moves to the nearer limit: a hold of 50 becomes 120 and
  // 5000 becomes 3000, while 0 workers become 1 and 99 become 16. A negative, unreadable, absent
  // or overflowing value gives the default instead, so "-5" yields 300 and not 120. When a flag is
  // repeated, its first value counts.
  const Case cases[] = {
      {{"--hold", "50"}, 120, 4},        {{"--hold", "5000"}, 3000, 4}, {{"--hold", "+200"}, 200, 4},
      {{"--hold", "-5"}, 300, 4},        {{"--hold"}, 300, 4},          {{"--hold", "99999999999999999999"}, 300, 4},
      {{"--workers", "0"}, 300, 1},      {{"--workers", "99"}, 300, 16}, {{"--workers", "x"}, 300, 4},
      {{"--workers", "2", "--workers", "8"}, 300, 2},
  };
  for (const Case& c : cases) {
    const CheckOptions o = parse_check_options(c.args);
    // The bare "--hold" row has one argument, so the second is printed only when it exists.
    EXPECT_EQ(o.hold_ms, c.hold) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(o.workers, c.workers) << c.args[0];
  }
}

TEST(CheckOptions, PathFlagsHostPortsAndFilter) {
  CheckOptions o = parse_check_options({"/tmp/r.txt", "--yes", "--host", " 10.0.0.5 ", "--rest", "+9090", "--osc",
                                        "70000", "--only", "CLIPS"});
  EXPECT_EQ(o.report_path, "/tmp/r.txt");
  EXPECT_TRUE(o.yes);
  EXPECT_EQ(o.host, " 10.0.0.5 ");
  // A leading plus is accepted, as it is for "--hold".
  EXPECT_EQ(o.rest, 9090);
  EXPECT_FALSE(o.osc);  // out of range: the default
  EXPECT_EQ(o.only, "clips");
  // "--all" first keeps the Desktop default and still counts; "--only" last keeps everything.
  o = parse_check_options({"--all", "--only"});
  EXPECT_FALSE(o.report_path);
  EXPECT_TRUE(o.all);
  EXPECT_EQ(o.only, "");
}

// Whatever takes a value takes the next argument, so a value is never foreign.
TEST(CheckOptions, ArgumentsThatAreNoneOfTheChecks) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> foreign;
  };
  // The path may only come first: "/tmp/r.txt" is foreign after "--yes". One leading dash still
  // makes a path there, two do not, and flags match by exact case. In the third row "--yes" is the
  // host's value, not a flag. The bytes that are not UTF-8 are passed over without being reported.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"/tmp/r.txt", "--all", "--yes", "--only", "x", "--hold", "200", "--workers", "2", "--host", "h", "--rest",
        "1", "--osc", "2"},
       std::nullopt},
      {{"-r.txt", "--host", "--yes", "--only"}, std::nullopt},
      {{"--yes", "/tmp/r.txt"}, "/tmp/r.txt"},
      {{"r.txt", "other.txt"}, "other.txt"},
      {{"--hepl"}, "--hepl"},
      {{"--all", "--Yes"}, "--Yes"},
      {{"--workers=2"}, "--workers=2"},
      {{"r.txt", "\xff\xfe", "--yes"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    EXPECT_EQ(foreign_check_argument(c.args), c.foreign) << name;
  }
}

TEST(CheckTexts, NumberText) {
  // Whole values print without decimals and others with three. A value very near a whole one
  // counts as whole, so 2.0000000001 gives "2", and 1e30 stops at the largest signed 64-bit
  // integer.
  const std::pair<std::optional<double>, const char*> cases[] = {
      {0.5, "0.500"},   {1.0, "1"},       {0.25, "0.250"}, {-3.0, "-3"}, {2.0000000001, "2"},
      {std::nullopt, "?"}, {0.3, "0.300"}, {1e30, "9223372036854775807"}, {-2.5, "-2.500"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(number_text(v), want);
}

TEST(CheckTexts, ReportNamesAndStamps) {
  EXPECT_EQ(utc_stamp(0), "19700101-000000");
  // Times before the epoch are held at zero.
  EXPECT_EQ(utc_stamp(-5), "19700101-000000");
  EXPECT_EQ(utc_stamp(951782400), "20000229-000000");  // a leap day
  EXPECT_EQ(utc_stamp(1765800000), "20251215-120000");
  EXPECT_EQ(report_file_name("20251215-120000"), "Tavrik-KIEM-TRA-RESOLUME-20251215-120000.txt");
  EXPECT_EQ(progress_line(20, 37), "  … 20/37");
}

}  // namespace
}  // namespace tavrik::rescheck
