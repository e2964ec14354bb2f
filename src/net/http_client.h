#pragma once
// The program's HTTP client (cpp-httplib, which never reads proxy variables):
// a new client and connection per request. Requests to Tollix's endpoint on
// 127.0.0.1 use connect time-out 0.8 s, 20 s for each read, header "X-TAVRIK: 1".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik {

struct HttpOutcome {
  std::string error;  // empty on success
  std::string body;
  int status = 0;
  bool ok() const { return error.empty(); }
};

enum class BodyLimit {
  Truncate,  // bytes beyond the limit are not read
  Refuse,    // a body over the limit, declared or received, fails the request
};

struct HttpGetRequest {
  std::string host;
  std::uint16_t port = 0;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  int connect_timeout_ms = 800;
  int read_timeout_ms = 20'000;
  std::size_t max_body = 0;
  BodyLimit limit = BodyLimit::Refuse;
};

// GET; fails on an empty host, no connection, a time-out, a status of 400 or above ("HTTP
// status N", with `status` set), a read failure, or a refused oversize body.
HttpOutcome http_get(const HttpGetRequest& request);

// GET `path`; fails on no connection, a time-out, a status of 400 or above, or
// a read failure, with the client's description.
HttpOutcome tc_http_get(std::uint16_t port, const std::string& path, std::size_t max_body, BodyLimit limit);

// POST `body` to `path` with the given content type; the answer's body is not read.
HttpOutcome tc_http_post(std::uint16_t port, const std::string& path, const std::string& body,
                         const std::string& content_type);

// Percent-encodes every byte outside the unreserved set, for one path segment.
std::string percent_encode_segment(std::string_view text);

}  // namespace tavrik
