// The update signature test: the package's minisign signature under the update key, and the
// version its trusted comment names. The program's download and install and the installer helper
// all run this one test.
#include "shell/updater.h"

#include "minisign.h"

namespace shell::updater {

Result<void> verify_update_signature(const Update& update, Package& package) {
  auto key = minisign::read_encoded_public_key(update.public_key);
  if (!key)
    return fail_with(key.error());
  auto signature_file = minisign::decode_base64(update.signature);
  if (!signature_file)
    return fail("the signature is not Base64");
  auto signature = minisign::read_signature(*signature_file);
  if (!signature)
    return fail_with(signature.error());
  if (auto verified = minisign::verify(*key, *signature, package); !verified)
    return verified;
  if (!update.settings.require_signed_version)
    return {};

  // The first tab-separated field of the trusted comment that starts with "version:".
  std::string_view comment = signature->trusted_comment;
  std::optional<std::string_view> signed_version;
  while (true) {
    auto tab = comment.find('\t');
    auto field = comment.substr(0, tab);
    if (field.starts_with("version:")) {
      signed_version = field.substr(8);
      break;
    }
    if (tab == std::string_view::npos)
      break;
    comment.remove_prefix(tab + 1);
  }
  if (!signed_version)
    return fail("the signature does not name the version it was signed for");

  auto without_vs = [](std::string_view text) {
    while (text.starts_with('v'))
      text.remove_prefix(1);
    return text;
  };
  auto signed_semver = parse_semantic_version(without_vs(*signed_version));
  auto offered_semver = parse_semantic_version(without_vs(update.version));
  const bool same = signed_semver && offered_semver
                        ? compare_versions(*signed_semver, *offered_semver) == 0
                        : *signed_version == update.version;
  if (!same)
    return fail("the signature was made for another version");
  return {};
}

}  // namespace shell::updater
