/*
 * Turns the bytes of one datagram into a typed value. The text under "t" picks the reader, and
 * each reader fetches its fields through small helpers that treat a wrong type like a missing key,
 * so one bad field falls back to its default and does not spoil the rest.
 */
#include "link/link_datagram.h"

#include "json/json.h"

namespace tavrik {
namespace {

std::optional<double> number(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->to_f64();
}

std::optional<std::string> text(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::optional<std::uint64_t> unsigned_int(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  // Only a number parsed as UInt passes; other kinds count as missing.
  if (!v || v->kind() != json::Value::Kind::UInt) return std::nullopt;
  return v->as_uint();
}

WelcomeDatagram read_welcome(const json::Object& o) {
  WelcomeDatagram w;
  w.ver = text(o, "ver").value_or("");
  // Keeps the low 16 bits, so 65537 becomes 1.
  w.http = static_cast<std::uint16_t>(unsigned_int(o, "http").value_or(0) & 0xffff);
  w.sv = unsigned_int(o, "sv");
  return w;
}

ClkDatagram read_clk(const json::Object& o) {
  ClkDatagram c;
  c.pos = number(o, "pos").value_or(0.0);
  c.fps = number(o, "fps").value_or(30.0);
  const json::Value* run = o.find("run");
  c.run = run && run->is_bool() && run->as_bool();
  c.folder = text(o, "folder");
  c.src = text(o, "src").value_or("clock");
  c.ms = number(o, "ms");
  // Sent in milliseconds and kept in seconds: 250 becomes 0.25.
  c.age = number(o, "age").value_or(0.0) / 1000.0;
  c.sv = unsigned_int(o, "sv");
  return c;
}

}  // namespace

LinkDatagram parse_link_datagram(std::string_view bytes) {
  json::Result<json::Value> v = json::parse(bytes);
  if (!v || !v->is_object()) return {};
  const json::Object& o = v->as_object();
  const std::optional<std::string> kind = text(o, "t");
  // An absent "t" equals neither text, so it falls through to the empty result.
  if (kind == "welcome") return read_welcome(o);
  if (kind == "clk") return read_clk(o);
  return {};
}

}  // namespace tavrik
