// minisign signatures (https://jedisct1.github.io/minisign/): reading the public-key and
// signature files, and verifying a signature over a package with libsodium.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"
#include "shell/updater.h"

namespace shell::updater::minisign {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": over BLAKE2b-512 of the bytes; "Ed": over the bytes
  KeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the line's text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// Standard Base64 with padding, nothing else in the text.
std::optional<std::string> decode_base64(std::string_view text);

// The two lines of a public-key file: an untrusted comment, then the key.
Result<PublicKey> read_public_key(std::string_view file);
// The public key as the facility is given it: the Base64 text of the whole public-key file.
Result<PublicKey> read_encoded_public_key(std::string_view base64_file);
// The four lines of a signature file: untrusted comment, signature, trusted comment, global
// signature.
Result<Signature> read_signature(std::string_view file);

// The signature over the package and the global signature over signature and trusted comment,
// by this key.
Result<void> verify(const PublicKey& key, const Signature& signature, Package& package);

}  // namespace shell::updater::minisign
