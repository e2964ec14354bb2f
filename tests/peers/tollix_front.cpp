// A command-line front for the fake Tollix, for tests written in other
// languages. It prints {"link":PORT,"http":PORT} on the first line, then takes
// one command per line on standard input and answers each with one line:
//   hello VER                      answer hellos with a welcome from VER
//   answer PATH TYPE BODY          serve BODY (the rest of the line) at PATH
//   answer-file PATH TYPE FILE     serve the bytes of FILE at PATH
//   clk POS FPS RUN [FOLDER]       send one "clk" (RUN 1 or 0)
//   stream FROM FPS MS [FOLDER]    send a running "clk" every MS milliseconds
//   stop                           stop the stream
//   count KIND                     how many link datagrams of KIND arrived
//   requests PATH                  how many HTTP requests for PATH arrived
// End of input ends the peer.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "peers/fake_tollix.h"

namespace {

using tavrik::test::FakeTollix;
using tavrik::test::HttpAnswer;

std::string rest_of(std::istringstream& in) {
  std::string rest;
  std::getline(in >> std::ws, rest);
  return rest;
}

std::string run(FakeTollix& tc, const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd == "hello") {
    std::string ver = "2.4.0";
    in >> ver;
    tc.answer_hello(true, ver);
    return "ok";
  }
  if (cmd == "answer" || cmd == "answer-file") {
    std::string path, type;
    in >> path >> type;
    HttpAnswer a;
    a.type = type;
    std::string arg = rest_of(in);
    if (cmd == "answer") {
      a.body = arg;
    } else {
      std::ifstream f(arg, std::ios::binary);
      if (!f) return "error: cannot read " + arg;
      a.body.assign(std::istreambuf_iterator<char>(f), {});
    }
    tc.set_answer(path, std::move(a));
    return "ok";
  }
  if (cmd == "clk" || cmd == "stream") {
    double pos = 0, fps = 30, third = 0;
    in >> pos >> fps >> third;
    std::string folder;
    in >> folder;
    std::optional<std::string> f = folder.empty() ? std::nullopt : std::optional(folder);
    if (cmd == "clk")
      tc.send(FakeTollix::clk(pos, fps, third != 0, f));
    else
      tc.stream_clk(pos, fps, std::chrono::milliseconds(static_cast<int>(third)), f);
    return "ok";
  }
  if (cmd == "stop") {
    tc.stop_clk();
    return "ok";
  }
  if (cmd == "count") {
    std::string kind;
    in >> kind;
    return std::to_string(tc.arrivals(kind).size());
  }
  if (cmd == "requests") {
    std::string path;
    in >> path;
    return std::to_string(tc.requests(path).size());
  }
  return "error: unknown command " + cmd;
}

}  // namespace

int main() {
  FakeTollix tc;
  std::cout << "{\"link\":" << tc.link_port() << ",\"http\":" << tc.http_port() << "}" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    std::cout << run(tc, line) << std::endl;
  }
  tc.stop_clk();
  return 0;
}
