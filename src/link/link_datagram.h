#pragma once
// The datagrams that Tollix sends on the link, as the link thread reads them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavrik {

struct WelcomeDatagram {
  std::string ver;                  // empty when missing or not a text
  std::uint16_t http = 0;           // low 16 bits; 0 when missing
  std::optional<std::uint64_t> sv;  // absent: keep the known version
};

struct ClkDatagram {
  double pos = 0.0;   // frames
  double fps = 30.0;  // frames per second
  bool run = false;   // only the JSON value true runs
  std::optional<std::string> folder;
  std::string src = "clock";
  std::optional<double> ms;  // Tollix's time stamp, milliseconds
  double age = 0.0;          // seconds
  std::optional<std::uint64_t> sv;
};

// Nothing for a datagram that is not one JSON object with a text "t" of
// "welcome" or "clk".
using LinkDatagram = std::variant<std::monostate, WelcomeDatagram, ClkDatagram>;
LinkDatagram parse_link_datagram(std::string_view bytes);

}  // namespace tavrik
