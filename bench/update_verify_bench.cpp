// Verifies a package's minisign signature the way the update flow does: the bytes arrive in
// 16 KiB pieces into a Package, then verify_update_signature runs over it. Prints the
// verification time and the process's peak resident memory (run it in a fresh process, as
// bench/update_verify.py does).
//
//   update_verify_bench PACKAGE SIGNATURE_FILE PUBLIC_KEY_FILE VERSION
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/updater.h"

namespace {

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string base64(const std::string& bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PACKAGE SIGNATURE_FILE PUBLIC_KEY_FILE VERSION\n", argv[0]);
    return 2;
  }
  if (sodium_init() < 0)
    return 1;
  shell::updater::Update update;
  update.version = argv[4];
  update.signature = base64(read_all(argv[2]));
  update.public_key = base64(read_all(argv[3]));

  const long before_kib = peak_resident_kib();
  shell::updater::Package package;
  {
    std::ifstream in(argv[1], std::ios::binary);
    std::string piece(16384, '\0');
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
      package.append(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())));
  }
  const auto started = std::chrono::steady_clock::now();
  auto verified = shell::updater::verify_update_signature(update, package);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::printf(
      "{\"verified\": %s, \"seconds\": %.4f, \"package_bytes\": %llu, "
      "\"peak_kib\": %ld, \"peak_kib_before_package\": %ld}\n",
      verified ? "true" : "false", took.count(), static_cast<unsigned long long>(package.size()),
      peak_resident_kib(), before_kib);
  return verified ? 0 : 1;
}
