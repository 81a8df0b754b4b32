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
#include <vector>

#include "gtk/glib_ownership.h"

namespace shell::secret_store {
namespace {

using gtk::GErrorOut;
using gtk::GObjectList;
using gtk::GRef;
using gtk::GUnique;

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

// The same attributes for searching, without the match on the schema's name. A keyring that is
// still locked (loaded from disk by a daemon that has not unlocked it) knows its items only by
// hashes of their attributes, and gnome-keyring does not match "xdg:schema" against those: a
// search that names our schema would miss our own locked item and call the entry missing. Whose
// item it is gets decided after the unlocking, from the item's own schema name.
const SecretSchema* lookup_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s = *credential_schema();
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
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

// The items that match the entry, sorted out after locked ones were offered for unlocking: ours,
// and whether any stayed locked. A locked item cannot be told apart from ours, so it is never
// mistaken for no item; another program's unlocked item with the same attributes is left alone.
struct Matches {
  GObjectList items;              // owns what the pointers below point at
  std::vector<SecretItem*> ours;  // unlocked, with our schema
  bool locked = false;            // some match stayed locked (its unlocking was refused)
};

CredentialResult<Matches> search(SecretService* service, const CredentialEntry& entry,
                                 SecretSearchFlags flags) {
  GRef<GHashTable> attributes = attributes_of(entry);
  GErrorOut error;
  Matches matches;
  matches.items = GObjectList(secret_service_search_sync(
      service, lookup_schema(), attributes.get(),
      static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr,
      error.out()));
  if (error) {
    return fail_with(failure("searching the Secret Service failed: " + error.message()));
  }
  for (GList* node = matches.items.get(); node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (secret_item_get_locked(item) != FALSE) {
      matches.locked = true;
      continue;
    }
    GUnique<gchar> schema_name(secret_item_get_schema_name(item));
    if (schema_name && std::string_view(schema_name.get()) == credential_schema()->name)
      matches.ours.push_back(item);
  }
  return matches;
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

  auto matches = search(connection->get(), entry, SECRET_SEARCH_NONE);
  if (!matches)
    return fail_with(matches.error());
  if (matches->ours.empty()) {
    if (matches->locked)
      return fail_with(failure("the entry is locked"));
    return fail_with(not_found());
  }

  // Only our item's secret is loaded, never that of another program's item the search found.
  SecretItem* item = matches->ours.front();
  GErrorOut error;
  if (secret_item_load_secret_sync(item, nullptr, error.out()) == FALSE)
    return fail_with(failure("loading the entry's secret failed: " + error.message()));
  auto value = GRef<SecretValue>::adopt(secret_item_get_secret(item));
  if (!value)
    return fail_with(failure("the entry's secret could not be loaded"));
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
  auto matches = search(connection->get(), entry, SECRET_SEARCH_NONE);
  if (!matches)
    return fail_with(matches.error());
  if (matches->ours.empty() && !matches->locked)
    return fail_with(not_found());

  for (SecretItem* item : matches->ours) {
    GErrorOut error;
    if (secret_item_delete_sync(item, nullptr, error.out()) == FALSE) {
      return fail_with(failure("deleting from the Secret Service failed: " + error.message()));
    }
  }
  if (matches->locked)
    return fail_with(failure("an item of the entry stays locked"));
  return {};
}

}  // namespace shell::secret_store
