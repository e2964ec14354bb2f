// Fuzzes the JSON text reader: parsing must never crash, and whatever parses
// must write and read back to the same value and text. Record readers get the
// same input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/codec.h"
#include "model/record_codecs.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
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
