// The operating system's credential store: one secret per (service, account) entry.
#pragma once

#include <string>

#include "shell/result.h"

namespace shell {

struct CredentialError {
  enum class Kind { NotFound, Failure };
  Kind kind = Kind::Failure;
  std::string detail;  // for diagnostics only; never holds a secret

  bool not_found() const { return kind == Kind::NotFound; }
};

template <class T>
using CredentialResult = Result<T, CredentialError>;

// An opened entry: the store was reached and the entry is named by service and account.
struct CredentialEntry {
  std::string service;
  std::string account;
};

}  // namespace shell
