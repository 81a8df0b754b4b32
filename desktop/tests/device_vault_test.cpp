// The device_vault command against the fake backend's in-memory credential store. Each case
// builds a fresh application with its web views, fills the store, injects store faults, calls the
// command directly as the dispatcher does, and looks at the one reply and at the store after it.
#include "main/device_vault.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "build_config.h"
#include "fake_backend.h"
#include "shell/app.h"
#include "shell/command.h"
#include "shell/url.h"

namespace {

using shell::Json;
using Store = std::map<std::pair<std::string, std::string>, std::string>;

const std::string kAppOrigin(vorn::APP_ORIGIN);
const std::string kAppPage = kAppOrigin + "/workspace?tab=devices#top";
// The entry's service: the versioned prefix and the app origin's text.
const std::string kService = "app.vorn.device-vault.v1:" + kAppOrigin;
const std::string kOtherOriginService = "app.vorn.device-vault.v1:https://other.vorn.example";

const std::string kSlot = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kSecret = "AbCdEfGhIjKlMnOpQr-_09";  // 22 URL-safe Base64 characters
const std::string kOtherSecret = "zzzzzzzzzzzzzzzzzzzzzz";

constexpr std::string_view kUnavailable = "Device storage is unavailable for this page";

// The page's answer as the reply channel carries it.
struct PageAnswer {
  bool ok = false;
  std::string json;
  bool operator==(const PageAnswer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PageAnswer& answer) {
  return out << (answer.ok ? "resolved " : "rejected ") << answer.json;
}

PageAnswer resolved(const Json& value) {
  return {true, value.dump()};
}
PageAnswer rejected(std::string_view text) {
  return {false, Json(std::string(text)).dump()};
}

// Where the call comes from: the calling web view's labels and the address it shows.
struct Caller {
  std::string window_label = "main";
  std::string webview_label = "main";
  std::string address = kAppPage;
  bool closed = false;  // the web view is gone by the time the call runs
};

// One world per case: an application over the fake backend with the caller's web view in it.
struct World {
  shell::FakeBackend* backend = nullptr;  // owned by the application
  std::unique_ptr<shell::App> app;
  shell::Webview caller;
};

World make_world(const Caller& who, const Store& stored,
                 const shell::FakeBackend::CredentialFaults& faults) {
  World world;
  auto backend = std::make_unique<shell::FakeBackend>();
  world.backend = backend.get();
  world.backend->credentials = stored;
  world.backend->credential_faults = faults;
  auto built = shell::build_app(shell::Builder{}, shell::CompiledContext{}, std::move(backend));
  EXPECT_TRUE(built.ok()) << built.error().message;
  if (!built)
    return world;
  world.app = std::move(*built);

  auto first_page = shell::parse_url(who.address);
  EXPECT_TRUE(first_page.has_value()) << who.address;
  auto window = world.app->finish_window(
      shell::window_builder(who.window_label, who.webview_label, *first_page));
  EXPECT_TRUE(window.ok()) << window.error().message;
  auto webview = world.app->find_webview(who.webview_label);
  EXPECT_TRUE(webview.has_value());
  if (webview)
    world.caller = *webview;
  if (who.closed)
    world.backend->close_window(who.window_label);
  return world;
}

// Runs the command as the dispatcher does and returns the one answer it sent before returning.
PageAnswer call_device_vault(World& world, shell::CallArguments arguments) {
  std::vector<PageAnswer> answers;
  shell::CommandCall call;
  call.name = "device_vault";
  call.arguments = std::move(arguments);
  call.webview = world.caller;
  call.permission = "allow-device-vault";
  call.reply = shell::Reply([&answers](bool ok, std::string json) {
    answers.push_back({ok, std::move(json)});
  });
  vorn::device_vault(*world.app, std::move(call));
  EXPECT_EQ(answers.size(), 1u) << "the command answers once, before it returns";
  return answers.empty() ? PageAnswer{} : answers.front();
}

Json args(std::string operation, std::string slot = kSlot) {
  return Json{{"operation", std::move(operation)}, {"slot", std::move(slot)}};
}

Json args_with_value(std::string operation, Json value, std::string slot = kSlot) {
  Json arguments = args(std::move(operation), std::move(slot));
  arguments["value"] = std::move(value);
  return arguments;
}

// A case: the world before the call, the call, and what the page and the store see after it.
struct Case {
  std::string name;
  shell::CallArguments arguments;
  PageAnswer expected;
  Store stored = {};
  shell::FakeBackend::CredentialFaults faults = {};
  Caller caller = {};
  std::optional<Store> stored_after = std::nullopt;  // nothing: the store is left as it was
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world = make_world(c.caller, c.stored, c.faults);
    ASSERT_NE(world.app, nullptr);
    EXPECT_EQ(call_device_vault(world, c.arguments), c.expected);
    EXPECT_EQ(world.backend->credentials, c.stored_after.value_or(c.stored));
  }
}

// Fault sets, named.
shell::FakeBackend::CredentialFaults open_fails() {
  shell::FakeBackend::CredentialFaults faults;
  faults.open_fails = true;
  return faults;
}
shell::FakeBackend::CredentialFaults get_fails() {
  shell::FakeBackend::CredentialFaults faults;
  faults.get_fails = true;
  return faults;
}
shell::FakeBackend::CredentialFaults set_fails() {
  shell::FakeBackend::CredentialFaults faults;
  faults.set_fails = true;
  return faults;
}
shell::FakeBackend::CredentialFaults set_is_lost() {
  shell::FakeBackend::CredentialFaults faults;
  faults.set_is_lost = true;
  return faults;
}
shell::FakeBackend::CredentialFaults reads_back(std::string text) {
  shell::FakeBackend::CredentialFaults faults;
  faults.read_back = std::move(text);
  return faults;
}
shell::FakeBackend::CredentialFaults delete_fails() {
  shell::FakeBackend::CredentialFaults faults;
  faults.delete_fails = true;
  return faults;
}

const Store kSaved = {{{kService, kSlot}, kSecret}};

// --- the argument reader ---

std::string wrapped(std::string_view key, std::string_view text) {
  return "invalid args `" + std::string(key) + "` for command `device_vault`: " + std::string(text);
}

TEST(DeviceVault, ArgumentsAreReadFirstAndInOrder) {
  const std::vector<Case> cases = {
      {"operation missing", Json{{"slot", kSlot}},
       rejected(wrapped("operation", "command device_vault missing required key operation"))},
      {"slot missing", Json{{"operation", "read"}},
       rejected(wrapped("slot", "command device_vault missing required key slot"))},
      {"arguments are an array", Json::array({"read", kSlot}),
       rejected(wrapped("operation", "command device_vault missing required key operation"))},
      {"arguments are a string", Json("read"),
       rejected(wrapped("operation", "command device_vault missing required key operation"))},
      {"raw byte body", std::vector<std::uint8_t>{'{', '}'},
       rejected(wrapped("operation",
                        "command device_vault expected a value for key operation but the IPC "
                        "call used a bytes payload"))},
      // A bad operation is reported before a missing slot: arguments are read in order.
      {"operation a number, slot missing", Json{{"operation", 5}},
       rejected(wrapped("operation", "invalid type: integer `5`, expected a string"))},
      {"operation as a one-member object is no text",
       Json{{"operation", Json{{"read", nullptr}}}, {"slot", kSlot}},
       rejected(wrapped("operation", "invalid type: map, expected a string"))},
      {"slot null", Json{{"operation", "read"}, {"slot", nullptr}},
       rejected(wrapped("slot", "invalid type: null, expected a string"))},
      // Argument failures come before the caller test and the store.
      {"bad value from a page off the app origin",
       args_with_value("read", 42),
       rejected(wrapped("value", "invalid type: integer `42`, expected a string")),
       {},
       open_fails(),
       Caller{.address = "https://elsewhere.example/"}},
      {"bad slot and bad operation kind", Json{{"operation", true}, {"slot", "XYZ"}},
       rejected(wrapped("operation", "invalid type: boolean `true`, expected a string"))},
  };
  run_cases(cases);
}

TEST(DeviceVault, ValueThatIsNoTextFailsForEveryWord) {
  const std::vector<std::pair<std::string, Json>> values = {
      {"number", 42},
      {"boolean", false},
      {"array", Json::array({kSecret})},
      {"object", Json{{"secret", kSecret}}},
  };
  for (const std::string word : {"read", "save", "forget", "unknown"}) {
    for (const auto& [kind, value] : values) {
      SCOPED_TRACE(word + " with a value that is a " + kind);
      World world = make_world({}, kSaved, {});
      const PageAnswer answer = call_device_vault(world, args_with_value(word, value));
      EXPECT_FALSE(answer.ok);
      const std::string text = Json::parse(answer.json).get<std::string>();
      EXPECT_TRUE(text.starts_with(wrapped("value", "invalid type: "))) << text;
      EXPECT_EQ(world.backend->credentials, kSaved);
    }
  }
}

// --- the caller and the slot ---

TEST(DeviceVault, OnlyTheMainWebviewOnTheAppOriginWithAWellFormedSlot) {
  struct CallerCase {
    std::string name;
    Caller caller;
    std::string slot;
    bool served;
  };
  const std::string host = kAppOrigin.substr(std::string_view("https://").size());
  const std::vector<CallerCase> cases = {
      {"main web view on the app origin", {}, kSlot, true},
      {"main web view in a window of another label", {.window_label = "other"}, kSlot, true},
      {"port 443 written out", {.address = kAppOrigin + ":443/x"}, kSlot, true},
      {"web view labelled Main", {.webview_label = "Main"}, kSlot, false},
      {"another web view", {.window_label = "help", .webview_label = "help"}, kSlot, false},
      {"page on another host", {.address = "https://elsewhere.example/"}, kSlot, false},
      {"page on a subdomain", {.address = "https://sub." + host + "/"}, kSlot, false},
      {"page over http", {.address = "http://" + host + "/"}, kSlot, false},
      {"page on another port", {.address = kAppOrigin + ":8443/"}, kSlot, false},
      {"page with credentials", {.address = "https://user:pw@" + host + "/"}, kSlot, false},
      {"blank page", {.address = "about:blank"}, kSlot, false},
      {"web view gone", {.closed = true}, kSlot, false},
      {"slot of 63 characters", {}, kSlot.substr(1), false},
      {"slot of 65 characters", {}, kSlot + "0", false},
      {"slot in upper case", {}, std::string(64, 'A'), false},
      {"slot with one upper-case letter", {}, kSlot.substr(0, 63) + "F", false},
      {"slot with a letter past f", {}, kSlot.substr(0, 63) + "g", false},
      {"empty slot", {}, "", false},
  };
  for (const CallerCase& c : cases) {
    const Store stored = {{{kService, c.slot}, kSecret}};
    Store saved = stored;
    saved[{kService, c.slot}] = kOtherSecret;
    const std::vector<Case> calls = {
        {c.name + ", read",
         args("read", c.slot),
         c.served ? resolved(kSecret) : rejected(kUnavailable),
         stored,
         {},
         c.caller},
        {c.name + ", save",
         args_with_value("save", kOtherSecret, c.slot),
         c.served ? resolved(nullptr) : rejected(kUnavailable),
         stored,
         {},
         c.caller,
         c.served ? saved : stored},
        {c.name + ", forget",
         args("forget", c.slot),
         c.served ? resolved(nullptr) : rejected(kUnavailable),
         stored,
         {},
         c.caller,
         c.served ? Store{} : stored},
        // The caller and the slot are tested before the store is opened.
        {c.name + ", store unreachable", args("read", c.slot),
         rejected(c.served ? "Could not open OS secure storage" : kUnavailable), stored,
         open_fails(), c.caller},
    };
    run_cases(calls);
  }
}

// --- opening the entry and the operation word ---

TEST(DeviceVault, TheWordIsTestedOnlyAfterTheEntryOpened) {
  const std::vector<Case> cases = {
      {"unknown word, store unreachable",
       args("erase"),
       rejected("Could not open OS secure storage"),
       {},
       open_fails()},
      {"read, store unreachable", args("read"), rejected("Could not open OS secure storage"),
       kSaved, open_fails()},
      {"save, store unreachable",
       args_with_value("save", kSecret),
       rejected("Could not open OS secure storage"),
       {},
       open_fails()},
      {"save without value, store unreachable",
       args("save"),
       rejected("Could not open OS secure storage"),
       {},
       open_fails()},
      {"forget, store unreachable", args("forget"), rejected("Could not open OS secure storage"),
       kSaved, open_fails()},
      {"Read with a capital R", args("Read"), rejected("Unknown device storage operation"), kSaved},
      {"read with a trailing blank", args("read "), rejected("Unknown device storage operation"),
       kSaved},
      {"empty word", args(""), rejected("Unknown device storage operation"), kSaved},
      {"delete", args("delete"), rejected("Unknown device storage operation"), kSaved},
      {"unknown word with a valid value stores nothing", args_with_value("store", kSecret),
       rejected("Unknown device storage operation")},
  };
  run_cases(cases);
}

// --- read ---

TEST(DeviceVault, Read) {
  const std::vector<Case> cases = {
      {"saved secret", args("read"), resolved(kSecret), kSaved},
      {"never saved", args("read"), resolved(nullptr)},
      {"value is ignored", args_with_value("read", "not a secret"), resolved(kSecret), kSaved},
      {"null value is ignored", args_with_value("read", nullptr), resolved(nullptr)},
      {"store fails", args("read"), rejected("Could not read OS secure storage"), kSaved,
       get_fails()},
      {"stored text of 21 characters", args("read"), rejected("Could not read OS secure storage"),
       Store{{{kService, kSlot}, kSecret.substr(1)}}},
      {"stored text of 23 characters", args("read"), rejected("Could not read OS secure storage"),
       Store{{{kService, kSlot}, kSecret + "A"}}},
      {"stored text with padding", args("read"), rejected("Could not read OS secure storage"),
       Store{{{kService, kSlot}, kSecret.substr(0, 21) + "="}}},
      {"stored text in standard Base64", args("read"), rejected("Could not read OS secure storage"),
       Store{{{kService, kSlot}, "ab+cd/efghijklmnopqrst"}}},
      {"empty stored text", args("read"), rejected("Could not read OS secure storage"),
       Store{{{kService, kSlot}, ""}}},
      {"another slot's secret is not this slot's", args("read"), resolved(nullptr),
       Store{{{kService, std::string(64, 'f')}, kSecret}}},
      {"the same slot under another origin is another entry", args("read"), resolved(nullptr),
       Store{{{kOtherOriginService, kSlot}, kSecret}}},
  };
  run_cases(cases);
}

// --- save ---

TEST(DeviceVault, Save) {
  const Store other_origin = {{{kOtherOriginService, kSlot}, kOtherSecret}};
  Store both = other_origin;
  both[{kService, kSlot}] = kSecret;

  const std::vector<Case> cases = {
      {"new entry", args_with_value("save", kSecret), resolved(nullptr), {}, {}, {}, kSaved},
      {"replaces the secret",
       args_with_value("save", kSecret),
       resolved(nullptr),
       Store{{{kService, kSlot}, kOtherSecret}},
       {},
       {},
       kSaved},
      {"leaves the same slot of another origin alone",
       args_with_value("save", kSecret),
       resolved(nullptr),
       other_origin,
       {},
       {},
       both},
      {"value missing", args("save"), rejected("Missing device secret")},
      {"value null", args_with_value("save", nullptr), rejected("Missing device secret"), kSaved},
      {"value of 21 characters", args_with_value("save", kSecret.substr(1)),
       rejected("Invalid device secret")},
      {"value of 23 characters", args_with_value("save", kSecret + "A"),
       rejected("Invalid device secret")},
      {"value with +", args_with_value("save", "AAAAAAAAAAAAAAAAAAAAA+"),
       rejected("Invalid device secret")},
      {"value with /", args_with_value("save", "/AAAAAAAAAAAAAAAAAAAAA"),
       rejected("Invalid device secret")},
      {"value with =", args_with_value("save", "AAAAAAAAAAAAAAAAAAAA=="),
       rejected("Invalid device secret")},
      {"value with a blank", args_with_value("save", "AAAAAAAAAA AAAAAAAAAAA"),
       rejected("Invalid device secret")},
      {"value with a non-ASCII letter", args_with_value("save", "AAAAAAAAAAAAAAAAAAA\xC3\xA9"),
       rejected("Invalid device secret")},
      {"invalid value keeps the saved secret", args_with_value("save", "short"),
       rejected("Invalid device secret"), kSaved},
      {"store refuses", args_with_value("save", kSecret),
       rejected("Could not save in OS secure storage"), Store{{{kService, kSlot}, kOtherSecret}},
       set_fails()},
      {"store keeps nothing",
       args_with_value("save", kSecret),
       rejected("Could not verify OS storage"),
       {},
       set_is_lost()},
      {"store cannot be read back",
       args_with_value("save", kSecret),
       rejected("Could not verify OS storage"),
       {},
       get_fails(),
       {},
       kSaved},
      // The entry stays as the store holds it: nothing is rolled back.
      {"store reads back another text",
       args_with_value("save", kSecret),
       rejected("OS storage verification failed"),
       {},
       reads_back(kOtherSecret),
       {},
       kSaved},
      {"store reads back a shorter text",
       args_with_value("save", kSecret),
       rejected("OS storage verification failed"),
       {},
       reads_back(kSecret.substr(0, 21)),
       {},
       kSaved},
      {"store reads back the text and more",
       args_with_value("save", kSecret),
       rejected("OS storage verification failed"),
       {},
       reads_back(kSecret + "x"),
       {},
       kSaved},
  };
  run_cases(cases);
}

// --- forget ---

TEST(DeviceVault, Forget) {
  const Store other_origin = {{{kOtherOriginService, kSlot}, kOtherSecret}};
  Store both = other_origin;
  both[{kService, kSlot}] = kSecret;

  const std::vector<Case> cases = {
      {"saved entry", args("forget"), resolved(nullptr), kSaved, {}, {}, Store{}},
      {"never saved", args("forget"), resolved(nullptr)},
      {"value is ignored",
       args_with_value("forget", "anything"),
       resolved(nullptr),
       kSaved,
       {},
       {},
       Store{}},
      {"the same slot under another origin stays",
       args("forget"),
       resolved(nullptr),
       both,
       {},
       {},
       other_origin},
      {"store fails", args("forget"), rejected("Could not remove this saved account"), kSaved,
       delete_fails()},
  };
  run_cases(cases);
}

// --- across calls ---

TEST(DeviceVault, SavedSecretIsReadUntilForgotten) {
  struct Step {
    Json arguments;
    PageAnswer expected;
  };
  const std::vector<Step> steps = {
      {args("read"), resolved(nullptr)},
      {args_with_value("save", kSecret), resolved(nullptr)},
      {args("read"), resolved(kSecret)},
      {args_with_value("save", kOtherSecret), resolved(nullptr)},
      {args("read"), resolved(kOtherSecret)},
      {args("forget"), resolved(nullptr)},
      {args("read"), resolved(nullptr)},
      {args("forget"), resolved(nullptr)},
  };
  World world = make_world({}, {}, {});
  ASSERT_NE(world.app, nullptr);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + steps[i].arguments.dump());
    EXPECT_EQ(call_device_vault(world, steps[i].arguments), steps[i].expected);
  }
  EXPECT_TRUE(world.backend->credentials.empty());
}

}  // namespace
