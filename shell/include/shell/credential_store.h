// The credential store facility: the operating system's store of secrets, one per (service,
// account) entry, reached from any thread. The application offers it from the start, in its
// typed shared state:
//
//   auto store = app.get_shared_state<shell::CredentialStore>();
#pragma once

#include <string>

#include "shell/credentials.h"

namespace shell {

class Backend;

class CredentialStore {
 public:
  // Made by the application over its platform backend, which outlives it.
  explicit CredentialStore(Backend& backend) : backend_(backend) {}

  // Reaches the store and names the entry; fails when the store cannot be reached.
  CredentialResult<CredentialEntry> open(const std::string& service,
                                         const std::string& account) const;
  // The entry's secret; `not_found()` when the entry holds none.
  CredentialResult<std::string> get_secret(const CredentialEntry& entry) const;
  CredentialResult<void> set_secret(const CredentialEntry& entry, const std::string& secret) const;
  // `not_found()` when the entry held nothing.
  CredentialResult<void> delete_secret(const CredentialEntry& entry) const;

 private:
  Backend& backend_;
};

}  // namespace shell
