// JSON text: parsing, number kinds, syntax errors with positions, writing.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"

using tavrik::json::parse;
using tavrik::json::to_text;
using tavrik::json::Value;

namespace {

// Starts from an empty string on each call, so the result is the text of this one number.
std::string f64(double d) {
  std::string s;
  tavrik::json::write_f64(s, d);
  return s;
}
std::string f32(float f) {
  std::string s;
  tavrik::json::write_f32(s, f);
  return s;
}

// Plain digits are used while the decimal exponent lies between -5 and 15, and exponent form
// outside that: 0.00001 stays plain but 0.000001 becomes 1e-6, and 1e15 stays plain but 1e16
// becomes 1e+16. Plain whole numbers gain ".0"; exponent form does not, and its exponent has a
// sign when positive and no padding zeros.
TEST(JsonWrite, Float64Layout) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},          {-0.0, "-0.0"},           {120.0, "120.0"},
      {0.25, "0.25"},        {0.00001, "0.00001"},     {0.000001, "1e-6"},
      {1e15, "1000000000000000.0"},                    {1e16, "1e+16"},
      {1.5e-7, "1.5e-7"},    {-2.5e20, "-2.5e+20"},    {3.0, "3.0"},
      {0.1, "0.1"},          {123456.789, "123456.789"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},    {-1.25, "-1.25"},         {123456789012345680.0, "1.2345678901234568e+17"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64(c.v), c.text) << c.text;
  // JSON has no infinity or NaN, so these become null and their sign is lost.
  EXPECT_EQ(f64(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(f64(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(f64(std::nan("")), "null");
}

// The plain range differs from the 64-bit one: 1e12 is plain and 1e13 is not, while 0.000001 is
// still plain. Digits are the shortest that identify the float, so 0.1f gives 0.1 and not the
// longer digits of its value as a double.
TEST(JsonWrite, Float32Layout) {
  struct Case {
    float v;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},     {0.8f, "0.8"},           {-0.0f, "-0.0"},          {1.0f, "1.0"},
      {1e12f, "1000000000000.0"},                 {1e13f, "1e+13"},         {0.000001f, "0.000001"},
      {1e-7f, "1e-7"},   {16777216.0f, "16777216.0"}, {3.4028235e38f, "3.4028235e+38"},
      {1.4e-45f, "1e-45"}, {0.3f, "0.3"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32(c.v), c.text) << c.text;
  EXPECT_EQ(f32(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(f32(std::nanf("")), "null");
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    // A std::string, because one case contains a zero byte; that case passes its length, 3, or the
    // text would end after "a".
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\t\tx\x01", R"("q\"b\\t\tx\u0001")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {"\x1f\x0b", R"("\u001f\u000b")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"\xC3\xA9", "\"\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    std::string s;
    tavrik::json::write_string(s, c.in);
    EXPECT_EQ(s, c.out);
    // And it reads back to the same text.
    auto back = parse(s);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->as_string(), c.in);
  }
}

TEST(JsonWrite, ValuesCompactWithKeysInByteOrder) {
  auto v = parse(" { \"b\" : [1, -2, 2.5, true, null], \"a\" : {\"z\":\"\", \"B\":{}} , \"\xC3\xA9\":0 } ");
  ASSERT_TRUE(v.ok()) << v.error();
  // Order goes by byte value: "B" (0x42) comes before "z" (0x7A), and the key starting with byte
  // 0xC3 follows the ASCII ones. Lists keep their own order.
  EXPECT_EQ(to_text(*v), "{\"a\":{\"B\":{},\"z\":\"\"},\"b\":[1,-2,2.5,true,null],\"\xC3\xA9\":0}");
}

// The spelling picks the kind: a fraction or an exponent makes a Float even when the value is
// whole, as with 1e2. Plain integers are UInt up to 2^64 - 1 and NegInt down to -2^63; one step
// beyond either limit turns into a Float and loses digits. -0 is a Float because no integer kind
// can keep its sign.
TEST(JsonParse, NumberKinds) {
  using K = Value::Kind;
  struct Case {
    const char* text;
    K kind;
    const char* written;
  } cases[] = {
      {"0", K::UInt, "0"},
      {"18446744073709551615", K::UInt, "18446744073709551615"},
      {"18446744073709551616", K::Float, "1.8446744073709552e+19"},
      {"-1", K::NegInt, "-1"},
      {"-9223372036854775808", K::NegInt, "-9223372036854775808"},
      {"-9223372036854775809", K::Float, "-9.223372036854776e+18"},
      {"-0", K::Float, "-0.0"},
      {"2.0", K::Float, "2.0"},
      {"1e2", K::Float, "100.0"},
      {"1E+2", K::Float, "100.0"},
      {"-1.5e-3", K::Float, "-0.0015"},
      {"1e-400", K::Float, "0.0"},
      {"-1e-400", K::Float, "-0.0"},
      {"0.000000000000000000000000000000000000000000001e-300", K::Float, "0.0"},
      {"5e-324", K::Float, "5e-324"},
      {"123456789012345678901234567890", K::Float, "1.2345678901234568e+29"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    // Writing the value back also shows the sign of zero, which comparing numbers would miss:
    // -1e-400 must give -0.0.
    EXPECT_EQ(to_text(*v), c.written) << c.text;
  }
}

TEST(JsonParse, RepeatedKeyKeepsLast) {
  auto v = parse(R"({"lang":"vi","lang":"en"})");
  ASSERT_TRUE(v.ok());
  // The parser accepts a repeated key and keeps one entry. Refusing it is left to reading a record
  // from that value.
  EXPECT_EQ(to_text(*v), R"({"lang":"en"})");
}

TEST(JsonParse, SyntaxErrorsWithPosition) {
  struct Case {
    std::string text;
    // Columns count bytes from 1, and 0 means that nothing has been read on that line, as after a
    // final newline. A fault is placed where it is noticed: "trUe" fails at its third letter, a
    // bad hex group at its fourth digit, and invalid UTF-8 at the string's closing quote, so three
    // bad bytes after the opening quote give column 5.
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trUe", "expected ident at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1ex", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"1 // c", "trailing characters at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[\n1,\n  x]", "expected value at line 3 column 3"},
      {"{\"a\":\n\n", "EOF while parsing a value at line 3 column 0"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    // Stops the test here, since the next line asks for an error that a successful parse would not
    // have.
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error(), c.error) << c.text;
  }
}

TEST(JsonParse, EscapesDecode) {
  auto v = parse(R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00")");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->as_string(), "\"\\/\b\f\n\r\tA\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(JsonParse, DepthLimit) {
  // Builds n lists inside one another, properly closed, so that depth is the only possible fault.
  auto nested = [](int n) { return std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']'); };
  EXPECT_TRUE(parse(nested(128)).ok());
  auto deep = parse(nested(129));
  ASSERT_FALSE(deep.ok());
  // The 129th opening bracket is the first past the limit, and it stands at column 129.
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 129");
  // Far deeper input must give the same error, not a stack overflow.
  auto very = parse(std::string(1000000, '['));
  ASSERT_FALSE(very.ok());
  EXPECT_EQ(very.error(), "recursion limit exceeded at line 1 column 129");
  std::string objects;
  // Objects count towards the same limit as lists. These are left unclosed, so the depth error has
  // to come before the end of input is noticed.
  for (int i = 0; i < 200; ++i) objects += "{\"a\":";
  auto o = parse(objects);
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error().substr(0, 24), "recursion limit exceeded");
}

// Every value counts, members' and elements' alike; keys and white space do not.
TEST(JsonParse, ValueLimit) {
  struct Case {
    const char* text;
    std::size_t max_values;
    const char* error;  // empty: parses
  };
  // In the first text the values are the object, the list, 1, {} and "x", five in all. With a
  // limit of 4 the error falls on "x" at column 17, where the fifth value begins. In "[1," the
  // limit is far off, so the ordinary syntax error is given.
  const Case cases[] = {
      {R"({"a":[1,{}],"b":"x"})", 5, ""},
      {R"({"a":[1,{}],"b":"x"})", 4, "more than 4 values at line 1 column 17"},
      {"[[],[],[]]", 3, "more than 3 values at line 1 column 8"},
      {"  7  ", 1, ""},
      {"7", 0, "more than 0 values at line 1 column 1"},
      {"[1,", 10, "EOF while parsing a value at line 1 column 3"},
  };
  for (const Case& c : cases) {
    const auto got = parse(c.text, c.max_values);
    // Success is turned into an empty string so that one comparison serves both outcomes.
    EXPECT_EQ(got.ok() ? std::string() : got.error(), c.error) << c.text << " within " << c.max_values;
  }
  // A limit reached deep in a long list stops there.
  std::string zeros = "[" + std::string(2'000'000, '0');
  // Puts a comma at each even index from 2, leaving single zeros at the odd ones: "[0,0,0,".
  for (std::size_t i = 2; i < zeros.size(); i += 2) zeros[i] = ',';
  // The list is value 1, so 999 zeros fit and the 1000th is one too many. It is at index 1999,
  // hence column 2000. The text ends in a trailing comma, which would be the error if parsing went
  // on that far.
  EXPECT_EQ(parse(zeros + "]", 1000).error(), "more than 1000 values at line 1 column 2000");
}

TEST(JsonParse, RoundTripKeepsText) {
  // These are already in the writer's own form, with sorted keys, no white space and shortest
  // digits; otherwise equal text could not be expected.
  const char* texts[] = {
      R"({"a":[1,2.5,-3,"x\n",null,true,false,{}],"b":[],"c":{"d":-0.0}})",
      R"([0.1,1e+16,1e-6,18446744073709551615,-9223372036854775808])",
  };
  for (const char* t : texts) {
    auto v = parse(t);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(to_text(*v), t);
  }
}

}  // namespace

namespace {

// The layout rules applied to std::to_chars' shortest digits, written
// independently of the writer, as a reference for random values.
std::string reference_f64(double d) {
  // Room enough for the shortest scientific form of a double, which takes at most 24 characters.
  // to_chars adds no terminating zero, so the string is built from the end pointer.
  char sci[64];
  char* end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
  std::string s(sci, end);
  bool neg = s[0] == '-';
  if (neg) s.erase(0, 1);
  auto epos = s.find('e');
  // stoi copes with the sign and padding that to_chars writes: "e+16" gives 16 and "e-07" gives
  // -7.
  int exp = std::stoi(s.substr(epos + 1));
  std::string digits = s.substr(0, epos);
  // Without the point, the value is the first digit, a point, the other digits, times 10^exp. The
  // branches below only decide where the point goes.
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  std::string out = neg ? "-" : "";
  int n = static_cast<int>(digits.size());
  if (exp >= -5 && exp <= 15) {
    // For 1.5e-5 the digits are "15" and exp is -5, so four zeros follow the point: 0.000015.
    if (exp < 0) return out + "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    // The digits end at or before the units place. For 1.2e2, "12" is filled up with one zero to
    // 120, then ".0" is added.
    if (n <= exp + 1) return out + digits + std::string(static_cast<std::size_t>(exp + 1 - n), '0') + ".0";
    // The point falls inside the digits: 1.23456e2 has exp 2, so three digits come before it,
    // giving 123.456.
    return out + digits.substr(0, static_cast<std::size_t>(exp + 1)) + "." + digits.substr(static_cast<std::size_t>(exp + 1));
  }
  out += digits.substr(0, 1);
  if (n > 1) out += "." + digits.substr(1);
  // The exponent is written anew from the integer, which drops the padding zero: 1.5e-07 becomes
  // 1.5e-7.
  return out + "e" + (exp < 0 ? "-" : "+") + std::to_string(exp < 0 ? -exp : exp);
}

TEST(JsonWrite, Float64MatchesShortestDigitsOnRandomValues) {
  // A fixed seed makes the engine give the same sequence on each run, so a failure can be
  // repeated.
  std::mt19937_64 rng(12345);
  std::uniform_int_distribution<int> digits(1, 17), scale(-8, 17);
  for (int i = 0; i < 300000; ++i) {
    double d;
    switch (i % 3) {
      case 0: {  // random bit patterns
        std::uint64_t bits = rng();
        std::memcpy(&d, &bits, sizeof d);
        // Infinity and NaN have no exponent in their to_chars text, so reference_f64 could not
        // take them apart.
        if (!std::isfinite(d)) continue;
        break;
      }
      case 1: {  // short decimals of every magnitude around the plain range
        std::uint64_t m = rng() % 1000000000000000000ull;
        // Cuts the number to at most 17 digits and adds an exponent from -16 to 9. Digits "123"
        // with a scale of 5 give "123e-3", which is 0.123.
        std::string t = std::to_string(m).substr(0, static_cast<std::size_t>(digits(rng))) + "e" + std::to_string(scale(rng) - 8);
        std::from_chars(t.data(), t.data() + t.size(), d);
        break;
      }
      default: {  // 32-bit values widened, and their neighbours
        float f = std::uniform_real_distribution<float>(-1000.f, 1000.f)(rng);
        d = static_cast<double>(f);
        // One step up from a widened float usually needs far more digits than the float did, which
        // tests the shortest-digit search.
        if (i % 2) d = std::nextafter(d, 1e300);
        break;
      }
    }
    ASSERT_EQ(f64(d), reference_f64(d)) << d;
  }
  // Values at the edges of the layout rules: 1e-5 is the smallest power still written plainly, and
  // 9.999999999999999e-6, just below it, must switch to exponent form.
  for (double d : {1e-5, 9.999999999999999e-6, 1e14, 999999999999999.9, 1e15 - 1, 0.1 + 0.2, 100.0, 1e-4, 123456789012345.6}) {
    EXPECT_EQ(f64(d), reference_f64(d)) << d;
    EXPECT_EQ(f64(-d), reference_f64(-d)) << d;
  }
}

// A thread that first parses and writes once the address space is used up
// meets std::bad_alloc, which its caller answers; the process goes on. (A
// scratch buffer kept in a thread_local with a destructor ended the process
// in glibc there, as the destructor could not be noted.)
TEST(JsonMemory, AThreadStartedWhenMemoryIsGoneIsRefusedAndTheProcessGoesOn) {
  // Runs in the child process of EXPECT_EXIT, because the lowered limit applies to a whole process
  // and would starve the tests that follow.
  auto run = [] {
    // Stays 3 if the thread returns before the real check, so a failed set-up is not mistaken for
    // a pass.
    int code = 3;
    std::thread t([&] {
      std::vector<void*> held;
      // Reserved while memory is still available: push_back must not allocate during the filling
      // below, which also stops at this capacity.
      held.reserve(1 << 16);
      rlimit as{};
      getrlimit(RLIMIT_AS, &as);
      long pages = 0;  // the address space in use
      if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        // The first number in statm is the total program size in pages. Zero means it could not be
        // read, and the thread then gives up.
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
      }
      // Allows 32 MiB beyond what is in use now, so there is little left to fill.
      as.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (32 << 20);
      if (pages <= 0 || setrlimit(RLIMIT_AS, &as) != 0) return;
      // Once a size no longer fits, half of it is tried, from 1 MiB down to 8 bytes, so that small
      // gaps are filled too. The blocks stay allocated while the parser runs.
      for (std::size_t size = std::size_t{1} << 20; size >= 8; size /= 2)
        while (held.size() < held.capacity())
          if (void* p = std::malloc(size)) held.push_back(p); else break;
      try {
        // Success is also allowed, as a few small blocks may still be found; a wrong result gives
        // 1. An exception other than bad_alloc would leave the thread function and end the
        // process.
        code = parse("[1,{\"a\":2}]").ok() && !to_text(Value(std::string("x"))).empty() ? 0 : 1;
      } catch (const std::bad_alloc&) {
        code = 0;
      }
    });
    t.join();
    // Leaves without running static destructors or exit handlers, which might themselves need
    // memory.
    std::_Exit(code);
  };
  // Needs a normal exit with code 0, so a child ended by a signal, as after an abort, fails the
  // test.
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

}  // namespace
