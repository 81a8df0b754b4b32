// The credential store against a real gnome-keyring-daemon (see run_with_keyring.sh).
//
// Some cases need a second process: one that reads what this one saved, and one that finds no
// Secret Service at all. The test program re-executes itself for those with
//   --child <open|get|remove> <service> <account>
// and prints the outcome on standard output.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtk/glib_ownership.h"
#include "gtk/secret_store.h"

namespace {

using shell::CredentialEntry;
using shell::CredentialResult;
namespace store = shell::secret_store;
using shell::gtk::GErrorOut;
using shell::gtk::GObjectList;
using shell::gtk::GRef;
using shell::gtk::GUnique;

// A slot of the kind the program uses as the account: 64 lower-case hexadecimal characters.
const std::string kSlotA(64, 'a');
const std::string kSlotB = std::string(63, 'b') + "0";

// --- outcomes as short texts, so cases read as tables and children can print them ---

std::string outcome(const CredentialResult<std::string>& result) {
  if (result)
    return "value:" + *result;
  return result.error().not_found() ? "not-found" : "failure";
}

template <class T>
std::string outcome(const CredentialResult<T>& result) {
  if (result)
    return "ok";
  return result.error().not_found() ? "not-found" : "failure";
}

// --- the child process ---

int run_child(const std::string& operation, const std::string& service,
              const std::string& account) {
  auto entry = store::open(service, account);
  if (!entry) {
    std::cout << "open:" << outcome(entry);
    return 0;
  }
  if (operation == "open") {
    std::cout << "open:ok";
  } else if (operation == "get") {
    std::cout << "get:" << outcome(store::get(*entry));
  } else if (operation == "remove") {
    std::cout << "remove:" << outcome(store::remove(*entry));
  } else {
    std::cerr << "unknown child operation " << operation << "\n";
    return 2;
  }
  return 0;
}

// Runs this program again as a child and returns what it printed. `bus_address`, when given,
// replaces the session bus address in the child's environment.
std::string run_child_process(const std::string& operation, const std::string& service,
                              const std::string& account,
                              const std::string* bus_address = nullptr) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self, "--child", operation, service, account};
  std::vector<gchar*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  GUnique<gchar*> env(g_get_environ());
  if (bus_address != nullptr) {
    env.reset(
        g_environ_setenv(env.release(), "DBUS_SESSION_BUS_ADDRESS", bus_address->c_str(), TRUE));
  }

  gchar* out = nullptr;
  gint wait_status = 0;
  GErrorOut error;
  const gboolean spawned = g_spawn_sync(nullptr, argv.data(), env.get(), G_SPAWN_DEFAULT, nullptr,
                                        nullptr, &out, nullptr, &wait_status, error.out());
  GUnique<gchar> output(out);
  if (spawned == FALSE)
    return "spawn failed: " + error.message();
  if (g_spawn_check_wait_status(wait_status, error.out()) == FALSE)
    return "child failed: " + error.message();
  return output ? std::string(output.get()) : std::string();
}

// --- reading the keyring behind the store's back, through libsecret itself ---

struct StoredItem {
  std::string label;
  std::map<std::string, std::string> attributes;
  std::string secret;
};

// Every item of every program whose "service" attribute is `service`, with its secret.
std::vector<StoredItem> items_with_service(const std::string& service) {
  auto attributes = GRef<GHashTable>::adopt(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                      const_cast<char*>(service.c_str()));
  GErrorOut error;
  GObjectList items(secret_service_search_sync(
      nullptr, nullptr, attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      error.out()));
  if (error) {
    ADD_FAILURE() << "search failed: " << error.message();
    return {};
  }
  std::vector<StoredItem> found;
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    StoredItem stored;
    GUnique<gchar> label(secret_item_get_label(item));
    stored.label = label ? label.get() : "";
    auto item_attributes = GRef<GHashTable>::adopt(secret_item_get_attributes(item));
    GHashTableIter iter;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&iter, item_attributes.get());
    while (g_hash_table_iter_next(&iter, &key, &value)) {
      stored.attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
    }
    auto secret = GRef<SecretValue>::adopt(secret_item_get_secret(item));
    if (secret) {
      gsize length = 0;
      const gchar* data = secret_value_get(secret.get(), &length);
      stored.secret.assign(data, length);
    }
    found.push_back(std::move(stored));
  }
  return found;
}

// Another program's item with the same "service" and "account" attributes as ours.
void store_foreign_item(const std::string& service, const std::string& account,
                        const std::string& secret) {
  static const SecretSchema foreign = [] {
    SecretSchema s{};
    s.name = "org.example.SomeOtherProgram";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  GErrorOut error;
  const gboolean stored = secret_password_store_sync(
      &foreign, SECRET_COLLECTION_DEFAULT, "someone else's item", secret.c_str(), nullptr,
      error.out(), "service", service.c_str(), "account", account.c_str(), nullptr);
  if (stored == FALSE)
    ADD_FAILURE() << "could not store the foreign item: " << error.message("no reason");
}

CredentialEntry open_or_fail(const std::string& service, const std::string& account) {
  auto entry = store::open(service, account);
  EXPECT_TRUE(entry.ok()) << entry.error().detail;
  return entry ? *entry : CredentialEntry{service, account};
}

// --- cases ---

TEST(SecretStore, SavedSecretIsReadByAnotherProcess) {
  const std::string service = "app.vorn.test.persist:https://app.vorn.example";
  auto entry = open_or_fail(service, kSlotA);
  ASSERT_EQ(outcome(store::set(entry, "Q2hhbmdlZCBzZWNyZXQxMg")), "ok");

  // The other process has its own connection and session: only the daemon carries the secret.
  EXPECT_EQ(run_child_process("get", service, kSlotA), "get:value:Q2hhbmdlZCBzZWNyZXQxMg");
  EXPECT_EQ(run_child_process("get", service, kSlotB), "get:not-found");
}

TEST(SecretStore, SaveReplacesTheSecretOfTheEntry) {
  auto entry = open_or_fail("app.vorn.test.replace:https://app.vorn.example", kSlotA);
  ASSERT_EQ(outcome(store::set(entry, "first-secret-aaaaaaaaa")), "ok");
  ASSERT_EQ(outcome(store::set(entry, "second-secret-bbbbbbbb")), "ok");

  EXPECT_EQ(outcome(store::get(entry)), "value:second-secret-bbbbbbbb");
  const auto items = items_with_service(entry.service);
  ASSERT_EQ(items.size(), 1u) << "a save must replace, not add";
  EXPECT_EQ(items[0].secret, "second-secret-bbbbbbbb");
}

TEST(SecretStore, ForgetRemovesTheEntryAndThenFindsNothing) {
  const std::string service = "app.vorn.test.forget:https://app.vorn.example";
  auto entry = open_or_fail(service, kSlotA);
  ASSERT_EQ(outcome(store::set(entry, "to-be-forgotten-cccccc")), "ok");

  EXPECT_EQ(outcome(store::remove(entry)), "ok");
  EXPECT_EQ(outcome(store::get(entry)), "not-found");
  EXPECT_EQ(outcome(store::remove(entry)), "not-found");
  EXPECT_TRUE(items_with_service(service).empty());
  EXPECT_EQ(run_child_process("get", service, kSlotA), "get:not-found");
}

TEST(SecretStore, EntryNeverSavedIsNotFoundForEveryOperation) {
  auto entry = open_or_fail("app.vorn.test.never:https://app.vorn.example", kSlotA);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"get", outcome(store::get(entry))},
      {"remove", outcome(store::remove(entry))},
  };
  for (const auto& [operation, result] : cases) {
    EXPECT_EQ(result, "not-found") << operation;
  }
}

TEST(SecretStore, ServiceAndAccountTogetherNameTheEntry) {
  struct Case {
    std::string service;
    std::string account;
    std::string secret;
  };
  const std::vector<Case> cases = {
      {"app.vorn.test.names:https://app.vorn.example", kSlotA, "secret-of-entry-one-11"},
      {"app.vorn.test.names:https://other.vorn.example", kSlotA, "secret-of-entry-two-22"},
      {"app.vorn.test.names:https://app.vorn.example", kSlotB, "secret-of-entry-thr-33"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(outcome(store::set(open_or_fail(c.service, c.account), c.secret)), "ok");
  }
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(store::get(open_or_fail(c.service, c.account))), "value:" + c.secret)
        << c.service << " " << c.account;
  }

  // Forgetting one leaves the others.
  ASSERT_EQ(outcome(store::remove(open_or_fail(cases[0].service, cases[0].account))), "ok");
  EXPECT_EQ(outcome(store::get(open_or_fail(cases[0].service, cases[0].account))), "not-found");
  for (std::size_t i = 1; i < cases.size(); ++i) {
    EXPECT_EQ(outcome(store::get(open_or_fail(cases[i].service, cases[i].account))),
              "value:" + cases[i].secret);
  }
}

TEST(SecretStore, SecretIsHeldOnlyAsTheItemsSecret) {
  const std::string service = "app.vorn.test.where:https://app.vorn.example";
  const std::string secret = "UGxhY2VPZlRoZVNlY3JldA";
  ASSERT_EQ(outcome(store::set(open_or_fail(service, kSlotA), secret)), "ok");

  const auto items = items_with_service(service);
  ASSERT_EQ(items.size(), 1u);
  const StoredItem& item = items[0];
  EXPECT_EQ(item.secret, secret);
  EXPECT_EQ(item.label.find(secret), std::string::npos) << item.label;
  const std::map<std::string, std::string> expected = {
      {"xdg:schema", "app.vorn.shell.Credential"},
      {"service", service},
      {"account", kSlotA},
  };
  EXPECT_EQ(item.attributes, expected);
}

TEST(SecretStore, SecretsAreKeptByteForByte) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"device secret", "AAAAAAAAAAAAAAAAAAAAAA"},
      {"url-safe marks", "-_-_-_-_-_-_-_-_-_-_-_"},
      {"non-ASCII text", "gr\xC3\xBC\xC3\x9F dich"},
      {"inner NUL byte", std::string("before\0after", 12)},
      {"one byte", "x"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [name, secret] = cases[i];
    auto entry = open_or_fail("app.vorn.test.bytes:" + std::to_string(i), kSlotA);
    ASSERT_EQ(outcome(store::set(entry, secret)), "ok") << name;
    auto read = store::get(entry);
    ASSERT_TRUE(read.ok()) << name;
    EXPECT_EQ(*read, secret) << name;
  }
}

TEST(SecretStore, NamesThatAreNotTextFailWithoutReachingTheService) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not UTF-8\xFF", kSlotA},
      {"app.vorn.test.names", std::string("slot\0tail", 9)},
  };
  for (const auto& [service, account] : cases) {
    auto entry = store::open(service, account);
    ASSERT_FALSE(entry.ok());
    EXPECT_FALSE(entry.error().not_found());
    // An entry made by hand with such names fails the same way.
    const CredentialEntry by_hand{service, account};
    EXPECT_EQ(outcome(store::get(by_hand)), "failure");
    EXPECT_EQ(outcome(store::set(by_hand, "abc")), "failure");
    EXPECT_EQ(outcome(store::remove(by_hand)), "failure");
  }
}

TEST(SecretStore, AnotherProgramsItemIsNotOurs) {
  const std::string service = "app.vorn.test.foreign:https://app.vorn.example";
  store_foreign_item(service, kSlotA, "not-ours");
  auto entry = open_or_fail(service, kSlotA);

  EXPECT_EQ(outcome(store::get(entry)), "not-found");
  EXPECT_EQ(outcome(store::remove(entry)), "not-found");

  ASSERT_EQ(outcome(store::set(entry, "ours-ours-ours-ours-ou")), "ok");
  EXPECT_EQ(outcome(store::get(entry)), "value:ours-ours-ours-ours-ou");
  ASSERT_EQ(outcome(store::remove(entry)), "ok");

  // The other program's item is untouched by all of it.
  const auto items = items_with_service(service);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, "not-ours");
  EXPECT_EQ(items[0].attributes.at("xdg:schema"), "org.example.SomeOtherProgram");
}

TEST(SecretStore, WithoutAServiceEveryOperationFailsAndNothingIsLost) {
  const std::string service = "app.vorn.test.nobus:https://app.vorn.example";
  ASSERT_EQ(outcome(store::set(open_or_fail(service, kSlotA), "survives-the-outage-xx")), "ok");

  // A process whose session bus is nowhere: the store cannot be reached, which is a failure and
  // never "not found".
  const std::string nowhere =
      "unix:path=" + (std::filesystem::temp_directory_path() / "vorn-no-such-bus").string();
  for (const std::string operation : {"open", "get", "remove"}) {
    EXPECT_EQ(run_child_process(operation, service, kSlotA, &nowhere), "open:failure") << operation;
  }

  EXPECT_EQ(outcome(store::get(open_or_fail(service, kSlotA))), "value:survives-the-outage-xx");
}

// Run in a keyring of its own (see CMakeLists.txt): it locks the login keyring for good, since
// unlocking it again would need the prompter that the test session does not have.
TEST(LockedKeyring, LockedEntryFailsAndIsNeverNotFound) {
  const std::string service = "app.vorn.test.locked:https://app.vorn.example";
  auto entry = open_or_fail(service, kSlotA);
  ASSERT_EQ(outcome(store::set(entry, "kept-behind-the-lock-x")), "ok");

  GErrorOut error;
  auto service_proxy = GRef<SecretService>::adopt(secret_service_get_sync(
      static_cast<SecretServiceFlags>(SECRET_SERVICE_LOAD_COLLECTIONS), nullptr, error.out()));
  ASSERT_TRUE(service_proxy) << error.message();
  auto collection = GRef<SecretCollection>::adopt(
      secret_collection_for_alias_sync(service_proxy.get(), SECRET_COLLECTION_DEFAULT,
                                       SECRET_COLLECTION_NONE, nullptr, error.out()));
  ASSERT_TRUE(collection) << error.message("no default");
  GList one{collection.get(), nullptr, nullptr};
  ASSERT_EQ(secret_service_lock_sync(service_proxy.get(), &one, nullptr, nullptr, error.out()), 1)
      << error.message("nothing locked");

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"get", outcome(store::get(entry))},
      {"set", outcome(store::set(entry, "replacement-attempt-xx"))},
      {"remove", outcome(store::remove(entry))},
      {"get in another process", run_child_process("get", service, kSlotA)},
      {"remove in another process", run_child_process("remove", service, kSlotA)},
  };
  const std::map<std::string, std::string> expected = {
      {"get", "failure"},
      {"set", "failure"},
      {"remove", "failure"},
      {"get in another process", "get:failure"},
      {"remove in another process", "remove:failure"},
  };
  for (const auto& [operation, result] : cases) {
    EXPECT_EQ(result, expected.at(operation)) << operation;
  }
}

// The pid of the process that owns the Secret Service's name on the session bus, or 0.
guint32 secret_service_owner_pid() {
  GErrorOut error;
  auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus)
    return 0;
  auto reply = GRef<GVariant>::adopt(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, error.out()));
  if (!reply)
    return 0;
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  return pid;
}

// Run in a keyring of its own (see CMakeLists.txt): the daemon is replaced by one that has not
// unlocked the login keyring, as after a login that did not unlock it. Such a daemon knows the
// saved item only by the hashes of its attributes until the keyring is unlocked.
TEST(RestartedKeyring, EntryBehindALockedKeyringIsNeverNotFound) {
  const std::string service = "app.vorn.test.restarted:https://app.vorn.example";
  ASSERT_EQ(outcome(store::set(open_or_fail(service, kSlotA), "kept-across-the-restart")), "ok");
  const guint32 first_daemon = secret_service_owner_pid();
  ASSERT_NE(first_daemon, 0u);

  // --replace asks the running daemon to quit and takes the Secret Service's name over; without
  // --unlock the login keyring is loaded from disk and stays locked (no display: no prompt).
  std::vector<std::string> args = {"gnome-keyring-daemon", "--replace", "--components=secrets",
                                   "--daemonize"};
  std::vector<gchar*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  GErrorOut error;
  ASSERT_TRUE(
      g_spawn_sync(nullptr, argv.data(), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                   nullptr, nullptr, nullptr, nullptr, nullptr, error.out()))
      << error.message();
  // The name passes from the old daemon to the new one; the time limit only keeps a daemon that
  // never takes it from hanging the run.
  guint32 second_daemon = 0;
  for (int waited = 0; waited < 600; ++waited) {
    second_daemon = secret_service_owner_pid();
    if (second_daemon != 0 && second_daemon != first_daemon)
      break;
    g_usleep(100'000);
  }
  ASSERT_NE(second_daemon, 0u);
  ASSERT_NE(second_daemon, first_daemon);

  // Fresh processes, each with its own connection to the new daemon.
  EXPECT_EQ(run_child_process("get", service, kSlotA), "get:failure");
  EXPECT_EQ(run_child_process("remove", service, kSlotA), "remove:failure");
  // A slot that was never saved is still not there.
  EXPECT_EQ(run_child_process("get", service, kSlotB), "get:not-found");
  ::kill(static_cast<pid_t>(second_daemon), SIGTERM);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child")
    return run_child(argv[2], argv[3], argv[4]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
