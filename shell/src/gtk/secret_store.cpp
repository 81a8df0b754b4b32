// The credential store over libsecret. Every entry is an item of the freedesktop Secret Service
// under our own schema: its two lookup attributes name the entry, its secret holds the data, and
// its label names the entry again for people who browse their keyring. Nothing of the data ever
// goes into an attribute, the label or a diagnostic text.
//
// The functions run on the page-call thread, never on the main thread: they use libsecret's
// synchronous calls, which run a private main context of their own on the calling thread.
#include "gtk/secret_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <string_view>
#include <utility>

#include "gtk/glib_ownership.h"

namespace shell::secret_store {
namespace {

using gtk::GErrorOut;
using gtk::GObjectList;
using gtk::GRef;

// --- the schema and the entry's attributes ---

// With SECRET_SCHEMA_NONE libsecret also matches on the schema name, so our searches never see
// another program's items, even ones that happen to carry "service" and "account" attributes.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "app.vorn.shell.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

CredentialError failure(std::string detail) {
  return CredentialError{CredentialError::Kind::Failure, std::move(detail)};
}

CredentialError not_found() {
  return CredentialError{CredentialError::Kind::NotFound, "no such entry"};
}

// Attribute values travel over D-Bus as strings, which must be UTF-8 without NUL bytes;
// g_utf8_validate with an explicit length refuses both.
bool is_attribute_text(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) != FALSE;
}

bool is_valid_entry(const CredentialEntry& entry) {
  return is_attribute_text(entry.service) && is_attribute_text(entry.account);
}

// The table borrows the entry's texts; it must not outlive the entry.
GRef<GHashTable> attributes_of(const CredentialEntry& entry) {
  auto table = GRef<GHashTable>::adopt(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"),
                      const_cast<char*>(entry.service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"),
                      const_cast<char*>(entry.account.c_str()));
  return table;
}

// The process's shared proxy with an open session. libsecret keeps one per process and hands out
// references to it from any thread.
CredentialResult<GRef<SecretService>> connect() {
  GErrorOut error;
  auto service = GRef<SecretService>::adopt(
      secret_service_get_sync(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                              SECRET_SERVICE_LOAD_COLLECTIONS),
                              nullptr, error.out()));
  if (!service) {
    return fail_with(failure("the Secret Service did not answer: " + error.message()));
  }
  return service;
}

// Our items that match the entry. Locked ones are offered for unlocking first; an item whose
// unlocking was refused stays in the list, still locked, so it is never mistaken for no item.
CredentialResult<GObjectList> search(SecretService* service, const CredentialEntry& entry,
                                     SecretSearchFlags flags) {
  GRef<GHashTable> attributes = attributes_of(entry);
  GErrorOut error;
  GObjectList items(secret_service_search_sync(service, credential_schema(), attributes.get(),
                                               flags, nullptr, error.out()));
  if (error) {
    return fail_with(failure("searching the Secret Service failed: " + error.message()));
  }
  return items;
}

// The default collection must be unlocked before an item can be created in it. Whether the
// service asks the user is its own affair; a refusal leaves the collection locked.
CredentialResult<void> unlock_default_collection(SecretService* service) {
  GErrorOut error;
  auto collection = GRef<SecretCollection>::adopt(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
  if (error) {
    return fail_with(failure("reading the default collection failed: " + error.message()));
  }
  // Without a default collection there is nothing to unlock; the store call answers for itself.
  if (!collection || secret_collection_get_locked(collection.get()) == FALSE)
    return {};

  GList one{collection.get(), nullptr, nullptr};
  GErrorOut unlock_error;
  const gint unlocked =
      secret_service_unlock_sync(service, &one, nullptr, nullptr, unlock_error.out());
  if (unlock_error) {
    return fail_with(failure("unlocking the default collection failed: " + unlock_error.message()));
  }
  if (unlocked < 1)
    return fail_with(failure("the default collection stays locked"));
  return {};
}

}  // namespace

CredentialResult<CredentialEntry> open(const std::string& service, const std::string& account) {
  CredentialEntry entry{service, account};
  if (!is_valid_entry(entry)) {
    return fail_with(failure("service and account must be UTF-8 text without NUL bytes"));
  }
  auto connection = connect();
  if (!connection)
    return fail_with(connection.error());
  return entry;
}

CredentialResult<std::string> get(const CredentialEntry& entry) {
  if (!is_valid_entry(entry))
    return fail_with(failure("the entry's names are not UTF-8 text"));
  auto connection = connect();
  if (!connection)
    return fail_with(connection.error());

  auto items =
      search(connection->get(), entry,
             static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS));
  if (!items)
    return fail_with(items.error());
  if (items->get() == nullptr)
    return fail_with(not_found());

  auto* item = static_cast<SecretItem*>(items->get()->data);
  auto value = GRef<SecretValue>::adopt(secret_item_get_secret(item));
  if (!value)
    return fail_with(failure("the entry is locked"));
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  return std::string(data, length);
}

CredentialResult<void> set(const CredentialEntry& entry, const std::string& secret) {
  if (!is_valid_entry(entry))
    return fail_with(failure("the entry's names are not UTF-8 text"));
  auto connection = connect();
  if (!connection)
    return fail_with(connection.error());
  SecretService* service = connection->get();

  if (auto unlocked = unlock_default_collection(service); !unlocked) {
    return fail_with(unlocked.error());
  }

  // The service replaces the secret of an item of the collection with the same attributes, so a
  // second save of the entry leaves one item.
  GRef<GHashTable> attributes = attributes_of(entry);
  const std::string label = entry.service + " (" + entry.account + ")";
  auto value = GRef<SecretValue>::adopt(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GErrorOut error;
  const gboolean stored = secret_service_store_sync(service, credential_schema(), attributes.get(),
                                                    SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                    value.get(), nullptr, error.out());
  if (stored == FALSE) {
    return fail_with(failure("storing in the Secret Service failed: " + error.message()));
  }
  return {};
}

CredentialResult<void> remove(const CredentialEntry& entry) {
  if (!is_valid_entry(entry))
    return fail_with(failure("the entry's names are not UTF-8 text"));
  auto connection = connect();
  if (!connection)
    return fail_with(connection.error());

  // libsecret's own clear call skips locked items and then answers as if nothing matched; we
  // search with unlocking instead, so a locked entry is a failure and never "not found".
  auto items = search(connection->get(), entry,
                      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK));
  if (!items)
    return fail_with(items.error());
  if (items->get() == nullptr)
    return fail_with(not_found());

  for (GList* node = items->get(); node != nullptr; node = node->next) {
    GErrorOut error;
    if (secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, error.out()) ==
        FALSE) {
      return fail_with(failure("deleting from the Secret Service failed: " + error.message()));
    }
  }
  return {};
}

}  // namespace shell::secret_store
