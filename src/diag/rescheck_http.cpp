// Resolume's HTTP interface as the check reads it: JSON by path, one
// parameter by id, and the whole composition's parameters by id.
#include "diag/rescheck_parts.h"
#include "json/de.h"
#include "net/http_client.h"
#include "resolume/composition_read.h"

namespace tavrik::diag {

namespace {

HttpGetRequest check_request(const CheckHttp& http, const std::string& path, CheckReadLimits limits) {
  HttpGetRequest req;
  req.host = http.host;
  req.port = http.port;
  req.path = path;
  req.connect_timeout_ms = kCheckConnectTimeoutMs;
  req.read_timeout_ms = limits.quiet_ms;
  req.deadline_ms = limits.whole_ms;
  req.max_body = kMaxCheckBodyBytes;
  req.limit = BodyLimit::Truncate;
  return req;
}

// The transport's failures and an error status, else nothing.
std::optional<std::string> answer_error(const HttpOutcome& got) {
  if (got.status >= 400) return "HTTP " + std::to_string(got.status);
  if (!got.ok()) return got.error;
  return std::nullopt;
}

}  // namespace

json::Result<json::Value> resolume_http_get(const CheckHttp& http, const std::string& path,
                                             CheckReadLimits limits) {
  using R = json::Result<json::Value>;
  HttpOutcome got = http_get(check_request(http, path, limits));
  if (std::optional<std::string> error = answer_error(got)) return R::failure(std::move(*error));
  if (!json::valid_utf8(got.body)) return R::failure("stream did not contain valid UTF-8");
  json::Result<json::Value> doc = json::parse(got.body);
  if (!doc) return R::failure("JSON: " + doc.error());
  return doc;
}

json::Result<json::Value> resolume_composition_get(const CheckHttp& http) {
  using R = json::Result<json::Value>;
  HttpGetRequest req = check_request(http, "/api/v1/composition", kCheckCompositionRead);
  resolume::bound_composition_body(req);
  HttpOutcome got = http_get(req);
  if (std::optional<std::string> error = answer_error(got)) return R::failure(std::move(*error));
  return resolume::read_composition_json(std::move(got.body));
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

namespace {

json::Result<rescheck::SharedParamNodes> fetch_composition(const CheckHttp& http) {
  using R = json::Result<rescheck::SharedParamNodes>;
  json::Result<rescheck::ParamNodes> index = json::Result<rescheck::ParamNodes>::failure("");
  {
    json::Result<json::Value> doc = resolume_composition_get(http);
    if (!doc) return R::failure(doc.error());
    index = rescheck::index_param_nodes(
        *doc, rescheck::NodeBounds{resolume::kMaxCompositionParams, resolume::kMaxCompositionValues});
  }
  if (!index) return R::failure(index.error());
  return rescheck::SharedParamNodes(std::make_shared<const rescheck::ParamNodes>(std::move(*index)));
}

}  // namespace

json::Result<rescheck::SharedParamNodes> composition_url(const CheckHttp& http) {
  CompositionRounds& r = http.rounds;
  std::unique_lock lock(r.rounds_mutex);
  // A fetch already on its way may have left before this call: only the
  // next one to begin is fresh enough.
  // `last` stays until the next fetch ends: a waiter woken by one fetch may
  // read it after the next has begun.
  const std::uint64_t wanted = r.started + 1;
  while (r.finished < wanted) {
    if (r.fetching) {
      r.fetched_cv.wait(lock);
      continue;
    }
    r.fetching = true;
    const std::uint64_t number = ++r.started;
    lock.unlock();
    json::Result<rescheck::SharedParamNodes> got = json::Result<rescheck::SharedParamNodes>::failure("");
    try {
      got = fetch_composition(http);
    } catch (const std::exception& e) {
      got = json::Result<rescheck::SharedParamNodes>::failure(e.what());  // the waiters must not wait for good
    }
    lock.lock();
    r.last = std::move(got);
    r.finished = number;
    r.fetching = false;
    r.fetched_cv.notify_all();
  }
  return r.last;
}

}  // namespace tavrik::diag
