// Benchmark driver (not a test): the updater engine's download, signature
// check and unpacking of one package, as an installation runs them. Prints
// the seconds each step took; the caller measures the process's peak memory.
//
// usage: update_pipeline_bench URL SIGNATURE_FILE PUBKEY_FILE CA_FILE DEST
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <sodium.h>

#include "minisign_verify.hpp"
#include "package_unpack.hpp"
#include "update_install.hpp"

namespace {

// Returns the file's bytes unchanged, read in binary mode so no line-ending translation happens.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// sodium_base64_ENCODED_LEN counts the terminating NUL that sodium_bin2base64 writes, so the
// buffer starts one byte longer than the text: 3 input bytes give a 5-byte buffer holding 4
// characters and a NUL.
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Cutting at the first NUL drops the terminator and leaves exactly the base64 text.
  out.resize(out.find('\0'));
  return out;
}

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Six arguments means the program name plus the five operands; a failed sodium_init gets the same
// usage message and exit status 2.
int main(int argc, char** argv) {
  if (argc != 6 || sodium_init() < 0) {
    std::fprintf(stderr, "usage: %s URL SIGNATURE_FILE PUBKEY_FILE CA_FILE DEST\n", argv[0]);
    return 2;
  }
  // The signature and key files are read as raw bytes and handed to the verifier as base64 text.
  const std::string signature = base64(read_file(argv[2]));
  const std::string pubkey = base64(read_file(argv[3]));
  trellis::HttpOptions http;
  http.trust_anchor_file = argv[4];

  // Each step gets its own clock; a failing step prints its error and exits with status 1 before
  // any later step runs, so no times are printed.
  auto t = std::chrono::steady_clock::now();
  auto body = trellis::download_package(argv[1], nullptr, http);
  if (!body) return std::fprintf(stderr, "%s\n", body.error().message.c_str()), 1;
  const double download = since(t);
  // The span points into body's storage without copying it; body lives until main returns, so both
  // verify and unpack can read it.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body->data()), body->size());

  t = std::chrono::steady_clock::now();
  // Unpacking only starts after verification succeeds, so bytes that fail the check never reach
  // DEST.
  if (auto s = trellis::verify_minisign(bytes, signature, pubkey); !s) {
    return std::fprintf(stderr, "%s\n", s.error().message.c_str()), 1;
  }
  const double verify = since(t);

  t = std::chrono::steady_clock::now();
  if (auto s = trellis::unpack_package(bytes, argv[5]); !s) {
    return std::fprintf(stderr, "%s\n", s.error().message.c_str()), 1;
  }
  const double unpack = since(t);
  std::printf("download %.3f verify %.3f unpack %.3f\n", download, verify, unpack);
  return 0;
}
