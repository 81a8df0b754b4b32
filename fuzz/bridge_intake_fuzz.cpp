// libFuzzer target for the command bridge's front door: a request to the bridge's scheme with
// every part the scheme handler reads, handed to a real application over the fake backend, down
// to the page's reply. Every request must get one reply the page can read, and arguments over
// the limit are never served.
//
// Input: six lines, then the arguments header as sent: method, Origin header, web view label,
// path (as in the address, percent-encoded), query, flags ("big": the arguments are padded past
// the limit).

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "fake_backend.h"
#include "shell/app.h"

namespace {

constexpr const char* kApp = "https://app.vorn.test";

struct Door {
  shell::FakeBackend* backend = nullptr;
  std::unique_ptr<shell::App> app;
};

// Reads what a command would read, so arguments travel on into the reader and the reply.
bool handle(shell::CommandCall call) {
  static constexpr std::string_view kWords[] = {"status", "reset", "read"};
  if (call.name == "echo") {
    auto text = shell::read_optional_text_argument(call, "text");
    auto word = shell::read_word_argument(call, "operation", kWords);
    auto record = shell::read_optional_json_argument(call, "record");
    if (!text)
      call.reply.reject(text.error().message);
    else if (!word)
      call.reply.reject(word.error().message);
    else if (!record)
      call.reply.reject(record.error().message);
    else
      call.reply.resolve(shell::Json{
          {"text", text->value_or("")}, {"word", *word}, {"record", record->value_or(nullptr)}});
    return true;
  }
  if (call.name == "later") {
    call.app->runtime().spawn([call] { call.reply.resolve(nullptr); });
    return true;
  }
  return false;  // "Command {} not found"
}

Door& door() {
  static Door* built = [] {
    auto fake = std::make_unique<shell::FakeBackend>();
    auto* backend = fake.get();
    shell::CompiledContext context;
    shell::CommandPermission allow;
    allow.identifier = "allow";
    allow.commands_allow = {"echo", "later", "unhandled", "plugin:x|y"};
    shell::PermissionManifest own;
    own.permissions.emplace("allow", std::move(allow));
    context.access_control.table.emplace(std::string(shell::kAppManifestKey), std::move(own));
    context.access_control.app_has_own_manifest = true;
    shell::Builder builder;
    builder.set_command_handler(handle);
    auto app =
        std::move(*shell::build_app(std::move(builder), std::move(context), std::move(fake)));
    auto grant = shell::start_page_capability("g");
    grant.local = false;
    grant.webviews = {"main"};
    grant.permissions = {"allow"};
    grant.remote_urls = std::vector<std::string>{std::string(kApp) + "/*"};
    if (!app->grant_page_capability(grant) ||
        !app->finish_window(shell::window_builder("main", "main", *shell::parse_url(kApp)))) {
      std::abort();
    }
    app->register_plugin_command("plugin:x|y", handle);
    return new Door{backend, std::move(app)};  // lives for the whole run
  }();
  return *built;
}

std::string next_line(std::string_view& input) {
  const std::size_t end = input.find('\n');
  const std::string line(input.substr(0, end));
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Door& d = door();
  shell::FakeBackend::RawRequest request;
  request.method = next_line(input);
  request.origin = next_line(input);
  request.webview_label = next_line(input);
  request.path = next_line(input);
  request.query = next_line(input);
  const bool big = next_line(input) == "big";
  request.arguments = std::string(input);
  if (big)
    request.arguments.resize(shell::kMaxCallArgumentBytes + 1 + request.arguments.size(), ' ');

  auto reply = d.backend->bridge_request(request, std::chrono::seconds(20));
  if (!reply)
    std::abort();  // every request is answered
  if (reply->status == 204)
    return 0;
  const auto parsed = shell::Json::parse(reply->json, nullptr, false);
  if (parsed.is_discarded())
    std::abort();  // the page can read every answer
  if (big && reply->status == 200)
    std::abort();
  return 0;
}
