#include "minisign.h"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace shell::updater::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void initialize_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0)
      std::abort();  // no usable random source or CPU features: nothing here could be trusted
  });
}

// The file's lines, without their "\n" (or "\r\n") ends.
std::vector<std::string_view> lines_of(std::string_view file) {
  std::vector<std::string_view> lines;
  while (!file.empty()) {
    auto end = file.find('\n');
    auto line = file.substr(0, end);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos)
      break;
    file.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_into(std::array<unsigned char, N>& target, std::string_view bytes) {
  std::memcpy(target.data(), bytes.data(), N);
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  initialize_sodium();
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// Public key: base64(<signature_algorithm> || <key_id> || <public_key>), algorithm "Ed".
Result<PublicKey> read_public_key(std::string_view file) {
  auto lines = lines_of(file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix))
    return fail("the public key is not a minisign public-key file");
  auto bytes = decode_base64(lines[1]);
  if (!bytes || bytes->size() != 2 + 8 + 32 || bytes->substr(0, 2) != "Ed")
    return fail("the public key is not an Ed25519 minisign key");
  PublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

Result<PublicKey> read_encoded_public_key(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file)
    return fail("the public key is not Base64");
  return read_public_key(*file);
}

// Signature: base64(<signature_algorithm> || <key_id> || <signature>), algorithm "Ed" (over the
// file) or "ED" (over its BLAKE2b-512 hash); then the trusted comment and
// base64(<global_signature>) over <signature> || <trusted_comment>.
Result<Signature> read_signature(std::string_view file) {
  auto lines = lines_of(file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail("the signature is not a minisign signature file");
  }
  auto bytes = decode_base64(lines[1]);
  if (!bytes || bytes->size() != 2 + 8 + 64)
    return fail("the signature line is malformed");
  Signature signature;
  auto algorithm = bytes->substr(0, 2);
  if (algorithm == "ED")
    signature.prehashed = true;
  else if (algorithm != "Ed")
    return fail("the signature algorithm is unknown");
  copy_into(signature.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(signature.signature, std::string_view(*bytes).substr(10, 64));
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64)
    return fail("the global signature is malformed");
  copy_into(signature.global_signature, *global);
  return signature;
}

Result<void> verify(const PublicKey& key, const Signature& signature, Package& package) {
  initialize_sodium();
  if (key.key_id != signature.key_id)
    return fail("the signature was made with another key");

  if (signature.prehashed) {
    // The hash is taken block by block: the package is never gathered in one piece.
    crypto_generichash_state state;
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_init(&state, nullptr, 0, hash.size());
    for (const auto& block : package.blocks())
      crypto_generichash_update(&state, block.data(), block.size());
    crypto_generichash_final(&state, hash.data(), hash.size());
    if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                    key.key.data()) != 0) {
      return fail("the signature does not match the package");
    }
  } else {
    // Ed25519 over the bytes themselves needs them in one piece.
    auto bytes = package.contiguous();
    if (crypto_sign_verify_detached(signature.signature.data(), bytes.data(), bytes.size(),
                                    key.key.data()) != 0) {
      return fail("the signature does not match the package");
    }
  }

  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0) {
    return fail("the trusted comment is not signed by the key");
  }
  return {};
}

}  // namespace shell::updater::minisign

namespace shell::updater {

Result<void> check_public_key(std::string_view public_key) {
  if (auto key = minisign::read_encoded_public_key(public_key); !key)
    return fail_with(key.error());
  return {};
}

}  // namespace shell::updater
