// Fuzzes OSC address text: its recognition against a small composition and
// without one, and the messages a target with that address sends when tested
// (pressed and released). Classification gives a known kind and the same
// answer twice; every message goes to an absolute address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/target_messages.h"
#include "json/json.h"
#include "resparam/composition.h"
#include "resparam/recognize.h"

namespace {

// Aborting, rather than returning an error, is what makes the fuzzer stop and keep the input;
// unlike assert, it also works in builds with NDEBUG.
void check(bool ok) {
  if (!ok) std::abort();
}

// Parsed once, on the first call, and then shared by every run, so a run pays only for its own
// input and must leave the model unchanged.
const tavrik::CompositionModel& model() {
  static const tavrik::CompositionModel m = tavrik::parse_composition(
      tavrik::json::parse(
          R"({"name":{"value":"Show"},"layers":[{"id":1,"name":{"value":"Layer #"},"video":{"opacity":)"
          R"({"id":2,"valuetype":"ParamRange","value":1,"min":0,"max":1},"effects":[{"id":3,"name":"Blur",)"
          R"("bypassed":{"id":4,"valuetype":"ParamBoolean","value":false},"params":{"radius":{"id":5,)"
          R"("valuetype":"ParamRange","value":0.5}}}]},"clips":[{"id":6,"name":{"value":"A"},)"
          R"("connected":{"id":7,"value":"Disconnected","index":1}}]}],"columns":[{"id":8}],)"
          R"("tempocontroller":{"tempo":{"id":9,"valuetype":"ParamRange","value":120,"min":20,"max":500}}})")
          .value());
  return m;
}

// Takes the results of two separate calls on one address. They are compared as JSON text, so a
// difference shows only in what param_info_to_value writes. An empty kind passes too.
void check_recognition(const tavrik::OscRecognition& r, const tavrik::OscRecognition& again) {
  check(r.kind.empty() || r.kind == "trigger" || r.kind == "piano" || r.kind == "float");
  check(tavrik::json::to_text(tavrik::param_info_to_value(r)) ==
        tavrik::json::to_text(tavrik::param_info_to_value(again)));
}

// A value that does not read as a target ends the check quietly, so any JSON may be passed in.
void check_target(const tavrik::json::Value& v) {
  using namespace tavrik;
  auto target = read_target_arg(v);
  if (!target) return;
  const Settings settings = default_settings();
  const TcState tc;
  // First the press, then the release. A target that gives no messages passes; the empty test
  // comes first so that address[0] is a real character.
  for (bool release : {false, true})
    for (const OscMessage& m : target_osc_messages(*target, settings, tc, release))
      check(!m.address.empty() && m.address[0] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrik;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_recognition(classify_osc_address(text, &model()), classify_osc_address(text, &model()));
  // The cast picks the overload that takes a model, since a params map pointer is accepted as
  // well.
  check_recognition(classify_osc_address(text, static_cast<const CompositionModel*>(nullptr)),
                    classify_osc_address(text, static_cast<const CompositionModel*>(nullptr)));
  // Recognition above gets the raw bytes; only valid UTF-8 goes on into JSON strings.
  if (!json::valid_utf8(text)) return 0;
  const std::string address(text);
  check_target(json::Object{{"kind", "res"}, {"address", address}});
  check_target(json::Object{{"kind", "osc"}, {"address", address}, {"host", "127.0.0.1"}, {"port", 9000}});
  // Here the input is the whole target, so it can set any field: {"kind":"osc","address":"/a"} was
  // merely an odd address in the steps above.
  if (auto v = json::parse(text)) check_target(*v);
  return 0;
}
