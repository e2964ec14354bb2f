#pragma once
// A running program for the command tests: POST /invoke calls, test tracks,
// and an OSC receiver for what it fires.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.h"
#include "program.h"
#include "support/files.h"
#include "support/json.h"
#include "support/temp_dir.h"
#include "support/udp_sink.h"
#include "synth_wav.h"

namespace tavrik::test {

inline std::string text(const json::Value& v) { return json::to_text(v); }

// One OSC message as received: address, type tags, and the int and float arguments as doubles.
struct Osc {
  std::string address, tags;
  std::vector<double> args;
  std::chrono::steady_clock::time_point at;
};

inline Osc decode_osc(const std::string& d, std::chrono::steady_clock::time_point at) {
  Osc m;
  m.at = at;
  std::size_t i = 0;
  auto str = [&] {
    std::string s(d.c_str() + i);
    i += (s.size() / 4 + 1) * 4;
    return s;
  };
  m.address = str();
  if (i < d.size()) m.tags = str();
  for (char t : m.tags) {
    if ((t != 'i' && t != 'f') || i + 4 > d.size()) continue;
    std::uint32_t u = 0;
    for (int k = 0; k < 4; ++k) u = (u << 8) | static_cast<unsigned char>(d[i + k]);
    i += 4;
    float f;
    std::memcpy(&f, &u, 4);
    m.args.push_back(t == 'i' ? static_cast<double>(static_cast<std::int32_t>(u)) : f);
  }
  return m;
}

// An OSC receiver on 127.0.0.1 at an ephemeral port; messages stamped with the kernel's arrival time.
struct OscSink {
  std::optional<Osc> next(std::chrono::milliseconds limit) {
    auto d = udp.recv_stamped(static_cast<int>(limit.count()));
    if (!d) return std::nullopt;
    return decode_osc(d->first, d->second);
  }
  std::vector<Osc> drain(std::chrono::milliseconds span) {
    std::vector<Osc> out;
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (auto m = next(std::max(left, std::chrono::milliseconds(1)))) out.push_back(*m);
    }
    return out;
  }
  UdpSink udp;
  std::uint16_t port = udp.port();
};

class CommandsRunning : public ::testing::Test {
 protected:
  using Value = json::Value;

  void SetUp() override {
    data = root / "data";
    before_start();
    p.start_headless(data, {{"TAVRIK_TC_PORT", std::to_string(free_udp_port())}});
    ASSERT_TRUE(p.wait_ui()) << p.err;
  }
  void TearDown() override { p.kill_now(); }
  // Kills the program and starts it again on the same data folder.
  void restart() {
    p.kill_now();
    p.err.clear();
    p.start_headless(data, {{"TAVRIK_TC_PORT", std::to_string(free_udp_port())}});
    ASSERT_TRUE(p.wait_ui()) << p.err;
  }
  // What a test puts into the data folder before the program starts.
  virtual void before_start() {}

  // The JSON answer of a command that succeeds.
  Value call(const std::string& cmd, const Value& args) {
    auto r = p.post(cmd, text(args));
    EXPECT_EQ(r.status, 200) << cmd << " " << r.body;
    return parse_json(r.body);
  }
  // The error text of a command that is rejected.
  std::string rejected(const std::string& cmd, const std::string& body) {
    auto r = p.post(cmd, body);
    EXPECT_EQ(r.status, 400) << cmd << " " << body << " " << r.body;
    Value v = parse_json(r.body);
    return v.is_string() ? v.as_string() : r.body;
  }

  std::filesystem::path track(const std::string& name, unsigned rate = 44100, double seconds = 3.0,
                              double beat = 0.5) {
    std::filesystem::path f = root / "music" / name;
    write_file(f, wav_bytes(rate, click_track(rate, seconds, beat)));
    return f;
  }
  std::string open(const std::filesystem::path& f) {
    Value v = call("open_files", json::Object{{"paths", json::Array{f.string()}}});
    const Value* h = v.is_array() && !v.as_array().empty() ? v.as_array()[0].get("hash") : nullptr;
    EXPECT_TRUE(h) << text(v);
    return h ? h->as_string() : "";
  }
  Value get(const std::string& cmd, const std::string& hash) { return call(cmd, json::Object{{"hash", hash}}); }
  // get_song once the song's analysis has ended.
  Value ready(const std::string& hash) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      Value s = get("get_song", hash);
      const Value* st = s.get("status");
      std::string state = st && st->get("state") ? st->get("state")->as_string() : "";
      if (state == "ready" || state == "error" || std::chrono::steady_clock::now() > end) {
        EXPECT_EQ(state, "ready") << text(s);
        return s;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  Value doc_of(const std::string& hash) {
    Value d = get("get_doc", hash);
    return d.get("doc") ? *d.get("doc") : Value();
  }
  Value save(const Value& doc) { return call("save_song", json::Object{{"doc", doc}}); }

  TempDir tmp;
  std::filesystem::path root = tmp.path(), data;
  Program p;
};

}  // namespace tavrik::test
