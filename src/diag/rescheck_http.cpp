// Resolume's HTTP interface as the check reads it: JSON by path, one
// parameter by id, and the whole composition's parameters by id.
#include "diag/rescheck_parts.h"
#include "json/de.h"
#include "net/http_client.h"

namespace tavrik::diag {

json::Result<json::Value> resolume_http_get(const CheckHttp& http, const std::string& path) {
  using R = json::Result<json::Value>;
  HttpGetRequest req;
  req.host = http.host;
  req.port = http.port;
  req.path = path;
  req.connect_timeout_ms = kCheckConnectTimeoutMs;
  req.read_timeout_ms = kCheckReadTimeoutMs;
  req.max_body = kMaxCheckBodyBytes;
  req.limit = BodyLimit::Truncate;
  HttpOutcome got = http_get(req);
  if (got.status >= 400) return R::failure("HTTP " + std::to_string(got.status));
  if (!got.ok()) return R::failure(got.error);
  if (!json::valid_utf8(got.body)) return R::failure("stream did not contain valid UTF-8");
  json::Result<json::Value> doc = json::parse(got.body);
  if (!doc) return R::failure("JSON: " + doc.error());
  return doc;
}

std::optional<json::Value> parse_resolume_params(CheckHttp& http, std::uint64_t id) {
  if (http.by_id.load(std::memory_order_relaxed)) {
    json::Result<json::Value> got = resolume_http_get(http, "/api/v1/parameter/by-id/" + std::to_string(id));
    if (got && got->is_object() && (got->get("value") || got->get("index"))) return std::move(*got);
    http.by_id.store(false, std::memory_order_relaxed);
  }
  json::Result<rescheck::SharedParamNodes> index = composition_url(http);
  if (!index) return std::nullopt;
  auto it = (*index)->find(id);
  if (it == (*index)->end()) return std::nullopt;
  return it->second;
}

json::Result<rescheck::SharedParamNodes> composition_url(const CheckHttp& http) {
  json::Result<json::Value> doc = resolume_http_get(http, "/api/v1/composition");
  if (!doc) return json::Result<rescheck::SharedParamNodes>::failure(doc.error());
  auto index = std::make_shared<rescheck::ParamNodes>();
  rescheck::walk_param_tree(*doc, *index, 0);
  return rescheck::SharedParamNodes(std::move(index));
}

}  // namespace tavrik::diag
