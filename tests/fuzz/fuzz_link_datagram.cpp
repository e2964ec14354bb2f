// Fuzzes the reading of Tollix's link datagrams: any bytes give nothing or one
// datagram, and a clock datagram never carries a rate that is not a number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "link/link_datagram.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tavrik::LinkDatagram d = tavrik::parse_link_datagram(bytes);
  if (const auto* clk = std::get_if<tavrik::ClkDatagram>(&d)) {
    if (std::isnan(clk->fps)) std::abort();
  }
  return 0;
}
