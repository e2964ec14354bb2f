// Fuzzes the stored records: a settings or song text that reads must write
// (nothing non-finite is ever held), read back to the same record and give the
// same bytes through the value form; Tollix's state reading never fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/settings.h"
#include "model/song_doc.h"
#include "model/tc_state.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <class T, class Read, class Write, class ReadValue>
void round_trip(std::string_view text, Read read, Write write, ReadValue read_value) {
  auto r = read(text);
  if (!r) {
    check(r.error().find(" at line ") != std::string::npos);
    return;
  }
  auto out = write(*r);
  check(out.ok());
  auto again = read(*out);
  check(again.ok() && *again == *r);
  auto parsed = tavrik::json::parse(*out);
  check(parsed.ok());
  auto via_value = read_value(*parsed);
  check(via_value.ok() && *via_value == *r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<tavrik::SongDoc>(text, tavrik::read_song_doc_text, tavrik::write_song_doc_json,
                              tavrik::read_song_doc_value);
  round_trip<tavrik::Settings>(text, tavrik::read_settings_text, tavrik::write_settings_json,
                               tavrik::read_settings_value);
  if (auto v = tavrik::json::parse(text)) {
    tavrik::TcState s = tavrik::read_tc_state(*v);
    check(tavrik::clone_tc_state(s) == s);
    check(s.fps == s.fps);  // never NaN
  }
  return 0;
}
