/*
 * Makes encoded audio by running ffmpeg on raw samples in a test's temporary directory, and reads
 * process-wide counters from Linux's /proc/self. A test takes a counter before and after a decode
 * and compares the two, so encoding belongs outside that span.
 */
#include "decode/fixtures.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fixtures {

std::vector<std::uint8_t> encode(const TempDir& dir, const std::vector<float>& interleaved, unsigned channels,
                                 unsigned rate, const std::string& args, const std::string& out_name) {
  const auto raw = dir.path() / (out_name + ".f32");
  tavrik::test::write_file(raw, std::string_view(reinterpret_cast<const char*>(interleaved.data()),
                                                 interleaved.size() * sizeof(float)));
  const auto out = dir.path() / out_name;
  // args stays unquoted so the shell splits it into options; ffmpeg picks the container from
  // out_name's extension.
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f f32le -ar " + std::to_string(rate) +
                          " -ac " + std::to_string(channels) + " -i '" + raw.string() + "' " + args + " '" +
                          out.string() + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + cmd);
  if (!std::filesystem::exists(out)) throw std::runtime_error("ffmpeg wrote no " + out.string());
  return read_bytes(out);
}

std::uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  // The key keeps its colon, since >> stops only at whitespace.
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

double status_mib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  // stod skips the padding and stops at the unit: "2048 kB" gives 2.0.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return -1.0;
}

// The temporary stream closes within this statement, so the write is flushed before returning.
void reset_resident_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace fixtures
