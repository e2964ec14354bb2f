#pragma once
// The program's HTTP client (cpp-httplib, which never reads proxy variables):
// a new client and connection per request, each with a deadline for the whole
// answer besides the time-outs of the connect and of each read. A request
// whose connect fails is tried once more. Requests to Tollix's endpoint on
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

inline constexpr int kHttpDeadlineMs = 10'000;

struct HttpGetRequest {
  std::string host;
  std::uint16_t port = 0;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  int connect_timeout_ms = 800;
  int read_timeout_ms = 20'000;
  std::size_t max_body = 0;
  BodyLimit limit = BodyLimit::Refuse;
  int deadline_ms = kHttpDeadlineMs;  // from the first connect to the answer's last byte
};

// GET; fails on an empty host, no connection, a time-out, a missed deadline, a status of 400
// or above ("HTTP status N", with `status` set), a redirect, which is not followed ("redirect
// (HTTP 302) to http://host/elsewhere", with `status` set), a read failure, or a refused
// oversize body.
// Failures are worded for people: "could not connect to 127.0.0.1:8080 (connection refused)".
HttpOutcome http_get(const HttpGetRequest& request);

// GET `path`; fails as http_get does. The deadline is for the whole answer.
HttpOutcome tc_http_get(std::uint16_t port, const std::string& path, std::size_t max_body, BodyLimit limit,
                        int deadline_ms = kHttpDeadlineMs);

// POST `body` to `path` with the given content type; the answer's body is not read.
HttpOutcome tc_http_post(std::uint16_t port, const std::string& path, const std::string& body,
                         const std::string& content_type);

// Percent-encodes every byte outside the unreserved set, for one path segment.
std::string percent_encode_segment(std::string_view text);

}  // namespace tavrik
