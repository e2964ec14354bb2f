/*
 * Takes a composition from request to model under a limit at each stage: bytes while receiving,
 * values while parsing, then parameters and index text while building the model.
 */
#include "resolume/composition_read.h"

#include "engine/free_memory.h"
#include "json/de.h"
#include "net/http_client.h"
#include "resparam/composition.h"

namespace tavrik::resolume {

void bound_composition_body(HttpGetRequest& request) {
  request.max_body = kMaxCompositionBytes;
  request.limit = BodyLimit::Refuse;
}

json::Result<json::Value> read_composition_json(std::string body) {
  using R = json::Result<json::Value>;
  if (!json::valid_utf8(body)) return R::failure("stream did not contain valid UTF-8");
  // Lives until the function returns, so both the parse and the release of the body fall within
  // its scope.
  const TightTrim tight;  // a crafted composition must not double the peak
  json::Result<json::Value> doc = json::parse(body, kMaxCompositionValues);
  std::string().swap(body);  // the text is not needed once read
  if (!doc) return R::failure("JSON: " + doc.error());
  return doc;
}

json::Result<CompositionModel> read_composition_model(const json::Value& document) {
  return parse_composition(document, ParamBounds{kMaxCompositionParams, kMaxCompositionTextBytes});
}

}  // namespace tavrik::resolume
