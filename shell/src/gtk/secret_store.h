// The credential store over libsecret (the freedesktop Secret Service).
#pragma once

#include <string>

#include "shell/credentials.h"

namespace shell::secret_store {

// Reaches the Secret Service and names the entry; fails when no service answers.
CredentialResult<CredentialEntry> open(const std::string& service, const std::string& account);
CredentialResult<std::string> get(const CredentialEntry& entry);
CredentialResult<void> set(const CredentialEntry& entry, const std::string& secret);
CredentialResult<void> remove(const CredentialEntry& entry);

}  // namespace shell::secret_store
