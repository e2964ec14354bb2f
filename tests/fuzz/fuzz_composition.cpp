// Fuzzes the composition reader: any JSON document gives a model whose index
// holds only composition addresses, whose count matches its strong entries,
// whose effect names are unique per list, and whose every address classifies.
// Grown documents (the input as many layers, clips or effects) cost time and
// memory in proportion to their size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "json/json.h"
#include "resparam/composition.h"
#include "resparam/params.h"
#include "resparam/recognize.h"
#include "growth.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void unique_osc(const std::vector<tavrik::EffectEntry>& effects) {
  std::set<std::string> seen;
  for (const auto& e : effects) check(seen.insert(e.osc).second);
}

// The body as the probe reads it: the text, the document, the model.
void read_composition(const std::string& text) {
  auto doc = tavrik::json::parse(text);
  if (doc) (void)tavrik::parse_composition(*doc);
}

// Each copy is a layer, clip, effect or column: 128 of them make a large show.
constexpr std::size_t kMaxLayers = 128;

void check_large(std::string_view text) {
  if (!tavrik::fuzz::grow_this(text)) return;
  using tavrik::fuzz::repeated;
  struct Shape {
    std::string_view open, close;
  };
  for (const Shape& s : {Shape{"{\"layers\":[", "]}"}, Shape{"{\"layers\":[{\"clips\":[", "]}]}"},
                         Shape{"{\"video\":{\"effects\":[", "]}}"}, Shape{"{\"columns\":[", "]}"}})
    tavrik::fuzz::check_growth(text, 8 << 10, [&](std::size_t n) { return repeated(s.open, text, ",", n, s.close); },
                               read_composition, kMaxLayers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrik;
  auto doc = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc) return 0;
  check_large(std::string_view(reinterpret_cast<const char*>(data), size));
  const CompositionModel m = parse_composition(*doc);
  std::uint64_t strong = 0;
  for (const auto& [address, info] : m.params) {
    check(address.starts_with("/composition/"));
    check(info.address == address && info.exact);
    strong += info.weak ? 0 : 1;
  }
  check(strong == m.nParams);
  for (const auto& l : m.layers) unique_osc(l.effects);
  for (const auto& g : m.groups) unique_osc(g.effects);
  unique_osc(m.effects);
  (void)json::to_text(composition_model_to_value(m));
  int classified = 0;
  for (const auto& [address, info] : m.params) {
    if (++classified > 64) break;
    const OscRecognition r = classify_osc_address(address, &m.params);
    check(!r.args.empty());
  }
  (void)params_under_node(m.params, "/composition/layers/1");
  return 0;
}
