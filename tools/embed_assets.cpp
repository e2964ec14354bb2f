// Writes a C++ source holding every file of a folder as the page's asset table.
// usage: tavrik_embed OUT.cpp DIR
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static std::string mime_of(const fs::path& p) {
  std::string e = p.extension().string();
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (e == ".html") return "text/html; charset=utf-8";
  if (e == ".js" || e == ".mjs") return "text/javascript; charset=utf-8";
  if (e == ".css") return "text/css; charset=utf-8";
  if (e == ".svg") return "image/svg+xml";
  if (e == ".png") return "image/png";
  if (e == ".ico") return "image/x-icon";
  if (e == ".json") return "application/json";
  if (e == ".woff") return "font/woff";
  if (e == ".woff2") return "font/woff2";
  if (e == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT.cpp DIR\n", argv[0]);
    return 2;
  }
  fs::path dir = argv[2];
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());

  std::string out = "// Generated from the built page; do not edit.\n#include \"host/assets.h\"\n\nnamespace {\n";
  std::string table;
  char buf[8];
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::ifstream f(files[i], std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (!f && !f.eof()) {
      std::fprintf(stderr, "embed_assets: cannot read %s\n", files[i].c_str());
      return 1;
    }
    out += "alignas(16) const unsigned char d" + std::to_string(i) + "[] = {";
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      if (k % 24 == 0) out += "\n";
      std::snprintf(buf, sizeof buf, "%u,", bytes[k]);
      out += buf;
    }
    out += "0};\n";
    std::string key = "/" + fs::relative(files[i], dir).generic_string();
    table += "    {\"" + key + "\", \"" + mime_of(files[i]) + "\", d" + std::to_string(i) + ", " +
             std::to_string(bytes.size()) + "},\n";
  }
  out += "const tavrik::host::Asset kAssets[] = {\n" + table + "};\n}  // namespace\n\n";
  out += "namespace tavrik::host {\nconst AssetTable& embedded_assets() {\n";
  out += "  static const AssetTable t{kAssets, " + std::to_string(files.size()) + "};\n  return t;\n}\n}\n";
  if (files.empty()) {
    std::fprintf(stderr, "no files in %s\n", argv[2]);
    return 1;
  }
  std::ofstream o(argv[1], std::ios::binary | std::ios::trunc);
  o << out;
  return o ? 0 : 1;
}
