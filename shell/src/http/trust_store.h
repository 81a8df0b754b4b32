// The system's trust store for the client's connections, parsed once and shared by all of them.
//
// libcurl would otherwise parse the whole CA bundle again for every new connection (its own
// cache of the parsed store stays off while a CA directory is configured too, as Debian's build
// does), which costs tens of milliseconds of CPU and a copy of every certificate per connection.
// Here the bundle is read when the first connection needs it and again only when the file has
// changed since; the CA directory stays a lazy lookup by subject, as libcurl sets it up.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

typedef struct x509_store_st X509_STORE;

namespace shell::http {

class TrustStore {
 public:
  // Either path may be empty: none of that kind.
  TrustStore(std::string bundle_file, std::string directory);
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // The store as the bundle file is now: read again first when the file has changed since the
  // last read (another file in its place, another size or time of change), or when the last
  // read failed. Never null; one thread at a time.
  X509_STORE* current();

  // How many times the bundle has been read.
  int loads() const { return loads_; }

 private:
  struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileIdentity& other) const;
  };
  FileIdentity identify() const;
  void load(const FileIdentity& identity);

  std::string bundle_file_;
  std::string directory_;
  X509_STORE* store_ = nullptr;
  std::optional<FileIdentity> loaded_from_;
  int loads_ = 0;
};

}  // namespace shell::http
