// Fuzzes the JSON text reader: parsing must never crash, and whatever parses
// must write and read back to the same value and text. Record readers get the
// same input. Grown inputs (an array of copies, a string of copies, the text
// repeated) cost time and memory in proportion to their size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/codec.h"
#include "model/record_codecs.h"
#include "growth.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void record_round_trip(std::string_view text) {
  auto r = tavrik::json::read_json<T>(text);
  if (!r) {
    check(r.error().find(" at line ") != std::string::npos);
    return;
  }
  std::string out = tavrik::json::write_json(*r);
  auto again = tavrik::json::read_json<T>(out);
  check(again.ok());
  check(tavrik::json::write_json(*again) == out);
  // The value form accepts what the text form accepted.
  auto parsed = tavrik::json::parse(out);
  check(parsed.ok());
  auto via_value = tavrik::json::read_value<T>(*parsed);
  check(via_value.ok());
  check(tavrik::json::write_json(*via_value) == out);
}

void check_large(std::string_view text) {
  if (text.empty() || !tavrik::fuzz::grow_this(text)) return;
  using tavrik::fuzz::repeated;
  const auto reader = [](const std::string& t) {
    auto v = tavrik::json::parse(t);
    if (v) (void)tavrik::json::to_text(*v);
  };
  struct Shape {
    std::string_view open, sep, close;
  };
  for (const Shape& s : {Shape{"[", ",", "]"}, Shape{"\"", "", "\""}, Shape{"", "", ""}, Shape{"{\"a\":[", ",", "]}"}})
    tavrik::fuzz::check_growth(text, 16 << 10, [&](std::size_t n) { return repeated(s.open, text, s.sep, n, s.close); },
                               reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_large(text);
  auto v = tavrik::json::parse(text);
  if (v) {
    std::string out = tavrik::json::to_text(*v);
    auto again = tavrik::json::parse(out);
    check(again.ok());
    check(tavrik::json::to_text(*again) == out);
  } else {
    check(v.error().find(" at line ") != std::string::npos);
  }
  record_round_trip<tavrik::TargetMsg>(text);
  record_round_trip<std::vector<tavrik::OscArg>>(text);
  record_round_trip<tavrik::SectionKind>(text);
  return 0;
}
