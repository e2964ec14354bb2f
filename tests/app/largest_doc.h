#pragma once
// A song document as large as a save can be: the most pads a document holds,
// each with 8 MIDI targets whose names are long, some 3.9 MB of JSON.
#include <string>

#include "json/json.h"

namespace tavrik::test {

// `doc` with its pads so replaced.
inline json::Value largest_doc(json::Value doc) {
  constexpr int kPads = 512, kTargetsEach = 8;
  constexpr std::size_t kNameBytes = 900;
  json::Array pads;
  for (int i = 0; i < kPads; ++i) {
    json::Array targets;
    for (int k = 0; k < kTargetsEach; ++k)
      targets.push_back(json::Object{{"id", "t" + std::to_string(i) + "." + std::to_string(k)},
                                     {"kind", "midi"},
                                     {"name", std::string(kNameBytes, static_cast<char>('a' + k))}});
    pads.push_back(json::Object{{"id", "p" + std::to_string(i + 1)}, {"targets", std::move(targets)}});
  }
  doc.as_object().set("pads", json::Value(std::move(pads)));
  return doc;
}

}  // namespace tavrik::test
