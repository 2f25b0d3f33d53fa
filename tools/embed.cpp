// Build-time tool: turns a file into a C++ source holding its bytes.
//   embed brotli IN OUT SYMBOL   the file compressed with brotli
//   embed png IN OUT SYMBOL      the PNG decoded to straight RGBA; also
//                                SYMBOL_width and SYMBOL_height
#include <brotli/encode.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int usage() {
  std::fprintf(stderr, "usage: embed brotli|png IN OUT SYMBOL\n");
  return 2;
}

bool write_source(const std::string& out, const std::string& symbol, const std::vector<std::uint8_t>& bytes,
                  const std::string& extra) {
  std::ofstream os(out, std::ios::trunc);
  os << "// Generated at build time. Do not edit.\n#include <cstddef>\n#include <cstdint>\n";
  os << "extern const std::uint8_t " << symbol << "[];\nextern const std::size_t " << symbol << "_size;\n";
  os << extra;
  os << "alignas(16) const std::uint8_t " << symbol << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) os << "\n ";
    os << ' ' << static_cast<unsigned>(bytes[i]) << ',';
  }
  os << "\n};\nconst std::size_t " << symbol << "_size = " << bytes.size() << ";\n";
  return static_cast<bool>(os);
}

bool read_file(const std::string& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return usage();
  std::string mode = argv[1], in = argv[2], out = argv[3], symbol = argv[4];
  if (mode == "brotli") {
    std::vector<std::uint8_t> raw;
    if (!read_file(in, raw)) return std::perror(in.c_str()), 1;
    std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
    std::size_t packed_size = packed.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, raw.size(), raw.data(),
                               &packed_size, packed.data())) {
      std::fprintf(stderr, "brotli compression of %s failed\n", in.c_str());
      return 1;
    }
    packed.resize(packed_size);
    return write_source(out, symbol, packed, "") ? 0 : 1;
  }
  if (mode == "png") {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, in.c_str())) {
      std::fprintf(stderr, "%s: %s\n", in.c_str(), image.message);
      return 1;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
      std::fprintf(stderr, "%s: %s\n", in.c_str(), image.message);
      return 1;
    }
    std::string extra = "extern const std::uint32_t " + symbol + "_width;\nextern const std::uint32_t " + symbol +
                        "_height;\nconst std::uint32_t " + symbol + "_width = " + std::to_string(image.width) +
                        ";\nconst std::uint32_t " + symbol + "_height = " + std::to_string(image.height) + ";\n";
    return write_source(out, symbol, pixels, extra) ? 0 : 1;
  }
  return usage();
}
