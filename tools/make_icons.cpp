// Draws the application's icons from its SVG logo: icons/32x32.png,
// icons/128x128.png, icons/128x128@2x.png, icons/icon.ico and icons/icon.icns,
// and the same pictures in the hicolor theme's layout under share/icons, so
// that the build folder can serve as an XDG data folder.
// usage: tavrik_icons LOGO.svg OUT_DIR APP_ID
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Renders the SVG at px by px and returns PNG bytes. A missing SVG loader, bad input or a failed
// encode all give an empty vector, which main checks for.
static Bytes png_of(const Bytes& svg, int px) {
  Bytes out;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (!loader) return out;
  // The size must be set before any data is written, as the loader fixes it while reading the
  // image.
  gdk_pixbuf_loader_set_size(loader, px, px);
  bool wrote = gdk_pixbuf_loader_write(loader, svg.data(), svg.size(), nullptr);
  bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  // Close has run even after a failed write, since a loader must be closed before its last
  // reference goes. The loader owns the pixbuf, so it is encoded before the unref and not released
  // separately.
  GdkPixbuf* pixbuf = wrote && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  gchar* buf = nullptr;
  gsize len = 0;
  if (pixbuf && gdk_pixbuf_save_to_buffer(pixbuf, &buf, &len, "png", nullptr, nullptr)) {
    out.assign(buf, buf + len);
    g_free(buf);
  }
  g_object_unref(loader);
  return out;
}

// Appends the low n bytes of v, lowest first: 32 with n = 2 gives 20 00 in hex.
static void put_le(Bytes& b, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Highest byte first: 264 gives 00 00 01 08 in hex.
static void put_be32(Bytes& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Windows icon: a directory of PNG pictures (a width of 0 stands for 256).
static Bytes ico_of(const std::vector<std::pair<int, Bytes>>& pngs) {
  Bytes b;
  put_le(b, 0, 2);
  put_le(b, 1, 2);
  put_le(b, static_cast<std::uint32_t>(pngs.size()), 2);
  // Picture data starts after the 6-byte header and one 16-byte entry per picture: for three
  // pictures, at 6 + 48 = 54.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(pngs.size());
  for (const auto& [px, png] : pngs) {
    b.push_back(static_cast<unsigned char>(px >= 256 ? 0 : px));
    b.push_back(static_cast<unsigned char>(px >= 256 ? 0 : px));
    b.push_back(0);
    b.push_back(0);
    put_le(b, 1, 2);   // colour planes
    put_le(b, 32, 2);  // bits per pixel
    put_le(b, static_cast<std::uint32_t>(png.size()), 4);
    put_le(b, offset, 4);
    offset += static_cast<std::uint32_t>(png.size());
  }
  // The pictures must follow in the order of their entries, because the offsets were summed in
  // that order.
  for (const auto& p : pngs) b.insert(b.end(), p.second.begin(), p.second.end());
  return b;
}

// Apple icon: "icns", the whole length, then typed PNG entries (big-endian lengths).
static Bytes icns_of(const std::vector<std::pair<const char*, const Bytes*>>& entries) {
  Bytes body;
  for (const auto& [type, png] : entries) {
    // Exactly four characters are copied, without the terminator, so a type needs at least four.
    body.insert(body.end(), type, type + 4);
    // An entry's length includes its own 8-byte header: a 1000-byte PNG is recorded as 1008. The
    // whole file's length below counts its header likewise.
    put_be32(body, static_cast<std::uint32_t>(8 + png->size()));
    body.insert(body.end(), png->begin(), png->end());
  }
  Bytes b{'i', 'c', 'n', 's'};
  put_be32(b, static_cast<std::uint32_t>(8 + body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

static bool write(const fs::path& path, const Bytes& b) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(f);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s LOGO.svg OUT_DIR APP_ID\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  Bytes svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const fs::path out = argv[2];
  const std::string id = argv[3];
  Bytes p32 = png_of(svg, 32), p128 = png_of(svg, 128), p256 = png_of(svg, 256);
  // All three sizes are checked before the first write, so a failed drawing leaves existing icons
  // untouched.
  if (p32.empty() || p128.empty() || p256.empty()) {
    std::fprintf(stderr, "%s: could not draw %s (is GdkPixbuf's SVG loader, the package librsvg2-common, installed?)\n", argv[0], argv[1]);
    return 1;
  }
  // The chain stops at the first write that fails, and ok then skips the theme copies too.
  bool ok = write(out / "icons" / "32x32.png", p32) && write(out / "icons" / "128x128.png", p128) &&
            write(out / "icons" / "128x128@2x.png", p256) &&
            write(out / "icons" / "icon.ico", ico_of({{32, p32}, {128, p128}, {256, p256}})) &&
            write(out / "icons" / "icon.icns", icns_of({{"icp5", &p32}, {"ic07", &p128}, {"ic08", &p256}}));
  const fs::path theme = out / "share" / "icons" / "hicolor";
  // The 256-pixel picture appears here under its real size, while above it is the 128x128@2x file.
  const std::pair<const char*, const Bytes*> sizes[] = {{"32x32", &p32}, {"128x128", &p128}, {"256x256", &p256}};
  for (const auto& [dir, png] : sizes) ok = ok && write(theme / dir / "apps" / (id + ".png"), *png);
  if (!ok) std::fprintf(stderr, "%s: could not write under %s\n", argv[0], out.c_str());
  return ok ? 0 : 1;
}
