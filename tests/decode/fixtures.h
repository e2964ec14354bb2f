#pragma once
// Audio fixtures made at test time: synthesised signals, encoded by the ffmpeg command-line tool.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"
#include "support/wav.h"

namespace fixtures {

using tavrik::TempDir;
using tavrik::test::read_bytes;
using tavrik::test::wav_file;

// Writes interleaved f32 samples as raw data and encodes them with ffmpeg;
// args go between the input and the output (codec options). Returns the output's bytes.
std::vector<std::uint8_t> encode(const TempDir& dir, const std::vector<float>& interleaved, unsigned channels,
                                 unsigned rate, const std::string& args, const std::string& out_name);

// Bytes this process has read from files so far (rchar of /proc/self/io).
std::uint64_t bytes_read();

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM"), or -1.
double status_mib(const std::string& field);
// Starts the peak resident size (VmHWM) again from the present one.
void reset_resident_peak();

}  // namespace fixtures
