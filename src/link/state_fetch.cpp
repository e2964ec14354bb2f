/*
 * Every way the fetch can fail, from connecting to parsing, becomes a message in the result, so
 * the receiver gets one answer per fetch.
 */
#include "link/state_fetch.h"

#include <utility>

#include "json/json.h"
#include "net/http_client.h"

namespace tavrik {

StateFetchResult fetch_tc_state(std::uint16_t http, std::uint64_t sv, int deadline_ms) {
  StateFetchResult r;
  r.sv = sv;
  // A cut body still counts as success here, so an oversize state normally surfaces below as a
  // UTF-8 or JSON error.
  HttpOutcome got = tc_http_get(http, "/state", kStateBodyLimit, BodyLimit::Truncate, deadline_ms);
  if (!got.ok()) {
    r.outcome = std::move(got.error);
    return r;
  }
  if (!json::valid_utf8(got.body)) {
    r.outcome = std::string("stream did not contain valid UTF-8");
    return r;
  }
  // The parser's nesting limit bounds every later walk of the value.
  json::Result<json::Value> value = json::parse(got.body);
  if (!value) {
    r.outcome = value.error();
    return r;
  }
  r.outcome = read_tc_state(*value);
  return r;
}

void http_get_worker(std::uint16_t http, std::uint64_t sv, Sender<StateFetchResult> results) {
  results.send(fetch_tc_state(http, sv));
}

}  // namespace tavrik
