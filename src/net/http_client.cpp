#include "net/http_client.h"

#include <httplib.h>

#include <charconv>

namespace tavrik {
namespace {

void configure(httplib::Client& client, int connect_ms = 800, int read_ms = 20'000) {
  client.set_connection_timeout(connect_ms / 1000, (connect_ms % 1000) * 1000);
  client.set_read_timeout(read_ms / 1000, (read_ms % 1000) * 1000);
  client.set_write_timeout(read_ms / 1000, (read_ms % 1000) * 1000);
  client.set_keep_alive(false);
}

std::string status_error(int status) { return "HTTP status " + std::to_string(status); }

std::string too_large(std::size_t max_body) { return "body over " + std::to_string(max_body) + " bytes"; }

}  // namespace

HttpOutcome tc_http_get(std::uint16_t port, const std::string& path, std::size_t max_body, BodyLimit limit) {
  return http_get(HttpGetRequest{"127.0.0.1", port, path, {{"X-TAVRIK", "1"}}, 800, 20'000, max_body, limit});
}

HttpOutcome http_get(const HttpGetRequest& request) {
  const std::size_t max_body = request.max_body;
  const BodyLimit limit = request.limit;
  HttpOutcome out;
  // The library would take an empty host for this computer; it names none.
  if (request.host.empty()) {
    out.error = "invalid address: no host";
    return out;
  }
  httplib::Client client(request.host, request.port);
  configure(client, request.connect_timeout_ms, request.read_timeout_ms);
  httplib::Headers headers;
  for (const auto& [k, v] : request.headers) headers.emplace(k, v);
  bool oversize = false;
  int status = 0;
  auto on_response = [&](const httplib::Response& res) {
    status = res.status;
    if (res.status >= 400) return false;
    if (limit == BodyLimit::Refuse && res.has_header("Content-Length")) {
      const std::string declared = res.get_header_value("Content-Length");
      std::uint64_t n = 0;
      const auto [p, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), n);
      if (ec == std::errc::result_out_of_range || (ec == std::errc() && n > max_body)) {
        oversize = true;
        return false;
      }
    }
    return true;
  };
  auto on_data = [&](const char* data, std::size_t len) {
    const std::size_t room = max_body - out.body.size();
    if (len > room) {
      if (limit == BodyLimit::Refuse) {
        oversize = true;
        return false;
      }
      out.body.append(data, room);
      return false;
    }
    out.body.append(data, len);
    return true;
  };
  const httplib::Result res = client.Get(request.path, headers, on_response, on_data);
  out.status = status;
  if (oversize) {
    out.body.clear();
    out.error = too_large(max_body);
  } else if (status >= 400) {
    out.body.clear();
    out.error = status_error(status);
  } else if (!res) {
    // A truncating read that stopped at the limit is a success.
    if (res.error() == httplib::Error::Canceled && limit == BodyLimit::Truncate && out.body.size() == max_body)
      return out;
    out.body.clear();
    out.error = httplib::to_string(res.error());
  }
  return out;
}

HttpOutcome tc_http_post(std::uint16_t port, const std::string& path, const std::string& body,
                         const std::string& content_type) {
  HttpOutcome out;
  httplib::Client client("127.0.0.1", port);
  configure(client);
  const httplib::Headers headers{{"X-TAVRIK", "1"}};
  const httplib::Result res = client.Post(path, headers, body, content_type);
  if (!res) {
    out.error = httplib::to_string(res.error());
    return out;
  }
  out.status = res->status;
  if (res->status >= 400) out.error = status_error(res->status);
  return out;
}

std::string percent_encode_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

}  // namespace tavrik
