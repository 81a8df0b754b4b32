#include "shell/credential_store.h"

#include "shell/backend.h"

namespace shell {

CredentialResult<CredentialEntry> CredentialStore::open(const std::string& service,
                                                        const std::string& account) const {
  return backend_.open_credential(service, account);
}

CredentialResult<std::string> CredentialStore::get_secret(const CredentialEntry& entry) const {
  return backend_.get_credential_secret(entry);
}

CredentialResult<void> CredentialStore::set_secret(const CredentialEntry& entry,
                                                   const std::string& secret) const {
  return backend_.set_credential_secret(entry, secret);
}

CredentialResult<void> CredentialStore::delete_secret(const CredentialEntry& entry) const {
  return backend_.delete_credential_secret(entry);
}

}  // namespace shell
