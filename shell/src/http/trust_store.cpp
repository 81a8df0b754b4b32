#include "trust_store.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <utility>

namespace shell::http {

bool TrustStore::FileIdentity::operator==(const FileIdentity& other) const {
  auto same_time = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return exists == other.exists && device == other.device && inode == other.inode &&
         size == other.size && same_time(modified, other.modified) &&
         same_time(changed, other.changed);
}

TrustStore::TrustStore(std::string bundle_file, std::string directory)
    : bundle_file_(std::move(bundle_file)), directory_(std::move(directory)) {}

TrustStore::~TrustStore() {
  X509_STORE_free(store_);
}

TrustStore::FileIdentity TrustStore::identify() const {
  FileIdentity identity;
  struct stat status {};
  if (bundle_file_.empty() || stat(bundle_file_.c_str(), &status) != 0)
    return identity;
  identity.exists = true;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.size = status.st_size;
  identity.modified = status.st_mtim;
  identity.changed = status.st_ctim;
  return identity;
}

X509_STORE* TrustStore::current() {
  FileIdentity now = identify();
  if (loaded_from_ != now)
    load(now);
  return store_;
}

void TrustStore::load(const FileIdentity& identity) {
  X509_STORE* fresh = X509_STORE_new();
  if (fresh == nullptr)
    return;  // keep what there is; a null store is never handed out once one was made
  // A bundle that cannot be read leaves the store without its certificates: connections then
  // fail their certificate check, as they would with libcurl's own loading. Such a store is not
  // kept for the file as it is: what kept it from being read may pass (no descriptor was free),
  // so the next connection reads it again.
  const bool read = !identity.exists || X509_STORE_load_file(fresh, bundle_file_.c_str()) == 1;
  if (!directory_.empty())
    X509_STORE_load_path(fresh, directory_.c_str());
  // The verification libcurl sets up on a store it loads itself: a trusted certificate may end
  // the chain even when it is not self-signed, and trusted certificates are tried first.
  X509_STORE_set_flags(fresh, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
  ERR_clear_error();  // load errors stay here, off the connections' error queue
  X509_STORE_free(store_);
  store_ = fresh;
  if (read)
    loaded_from_ = identity;
  else
    loaded_from_.reset();
  ++loads_;
}

}  // namespace shell::http
