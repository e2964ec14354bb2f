#pragma once
// Reading Resolume's composition (GET /api/v1/composition) within bounds that
// keep a crafted answer from costing more than a real one. The program's
// probe and the Resolume check both read it through here.
#include <cstddef>
#include <string>

#include "json/result.h"
#include "json/value.h"
#include "model/page_values.h"

namespace tavrik {
struct HttpGetRequest;
}

namespace tavrik::resolume {

// A large real composition is a few MB of JSON (20 layers of 50 clips with
// 30 effects in Resolume's shape: about 0.9 MB). 16 MiB leaves room for four
// times the largest seen, and bounds what one read can cost.
inline constexpr std::size_t kMaxCompositionBytes = 16u << 20;
// A crafted text spends far fewer bytes on a JSON value or a parameter than a
// real composition does (about 15 and 70), while each costs tens to hundreds
// of bytes once read: 1 MB of empty clips would make 900,000 parameters. The
// counts are bounded at what a composition of real shape the size of the cap
// holds (1.1 million values, 240,000 parameters), so they refuse nothing the
// cap admits of real shape, and beyond them the composition is refused.
inline constexpr std::size_t kMaxCompositionValues = 1'200'000;
inline constexpr std::size_t kMaxCompositionParams = 250'000;
// The index's texts: a name repeats in the label of everything below it, so a
// long name costs its length many times over. A real composition holds about
// 1.4 bytes of index text per byte of JSON, 23 MB at the cap.
inline constexpr std::size_t kMaxCompositionTextBytes = 32u << 20;

// A body over kMaxCompositionBytes, declared or received, fails the request:
// a cut composition is no composition.
void bound_composition_body(HttpGetRequest& request);

// The composition's JSON from the body's text, which is released on return.
// Fails with "stream did not contain valid UTF-8" or "JSON: " and the reader's
// message, "more than 1200000 values at ..." beyond kMaxCompositionValues.
json::Result<json::Value> read_composition_json(std::string body);

// The model of `document` within kMaxCompositionParams parameters and
// kMaxCompositionTextBytes of index text (parse_composition's refusals).
json::Result<CompositionModel> read_composition_model(const json::Value& document);

}  // namespace tavrik::resolume
