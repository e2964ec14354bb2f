#pragma once
// Audio fixtures made at test time: synthesised signals, encoded by the ffmpeg command-line tool.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fixtures {

// A fresh folder under the temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p);
void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes);

// Writes interleaved f32 samples as raw data and encodes them with ffmpeg;
// args go between the input and the output (codec options). Returns the output's bytes.
std::vector<std::uint8_t> encode(const TempDir& dir, const std::vector<float>& interleaved, unsigned channels,
                                 unsigned rate, const std::string& args, const std::string& out_name);

// A WAV file of raw little-endian sample bytes: format 1 (integer PCM) or 3 (float).
std::vector<std::uint8_t> wav_file(unsigned format, unsigned channels, unsigned rate, unsigned bits,
                                   const std::vector<std::uint8_t>& data);

}  // namespace fixtures
