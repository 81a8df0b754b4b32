// libFuzzer target for the argument reader over every command's arguments.
//
// The program is built as start-up builds it, over the fake backend, and the app page in the
// main web view calls one of its commands with the arguments that follow (JSON text, or raw
// bytes): each call must get exactly one answer the page can read, and an argument the reader
// refuses is named in the wrapped text. Then the reader alone, over the same value, for any
// key and word list: what it returns must be what the value holds.
//
// Input: a line naming the command, a line "json" or "bytes", then the arguments. Only commands
// whose work stays inside the process are called (no network, no files): device_vault (the
// fake credential store) and media_permissions.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app_fixture.h"
#include "shell/command.h"

namespace {

constexpr std::string_view kCommands[] = {"device_vault", "media_permissions"};

std::string next_line(std::string_view& input) {
  const std::size_t end = input.find('\n');
  const std::string line(input.substr(0, end));
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return line;
}

vorn::testing::AppFixture& program() {
  static auto* fixture = new vorn::testing::AppFixture();  // lives for the whole run
  return *fixture;
}

// The reader's own promises, for keys and words taken from the value itself.
void check_reader(const shell::Json& value) {
  shell::CommandCall call;
  call.name = "fuzzed";
  call.arguments = value;
  std::vector<std::string> keys = {"operation", "slot", "value", ""};
  if (value.is_object()) {
    for (const auto& member : value.items())
      keys.push_back(member.key());
  }
  std::vector<std::string> word_texts = {"status", "reset"};
  for (const auto& key : keys)
    word_texts.push_back(key);
  std::vector<std::string_view> words(word_texts.begin(), word_texts.end());

  for (const auto& key : keys) {
    const std::string prefix = "invalid args `" + key + "` for command `fuzzed`: ";
    const shell::Json* member = value.is_object() && value.contains(key) ? &value.at(key) : nullptr;
    if (auto text = shell::read_text_argument(call, key)) {
      if (!member || !member->is_string() || member->get<std::string>() != *text)
        std::abort();
    } else if (!text.error().message.starts_with(prefix)) {
      std::abort();
    }
    if (auto optional = shell::read_optional_text_argument(call, key)) {
      if (optional->has_value() != (member && !member->is_null()))
        std::abort();
    } else if (!optional.error().message.starts_with(prefix)) {
      std::abort();
    }
    if (auto word = shell::read_word_argument(call, key, words)) {
      if (*word >= words.size() || !member)
        std::abort();
      const bool as_text = member->is_string() && member->get<std::string>() == words[*word];
      const bool as_map = member->is_object() && member->size() == 1 &&
                          member->begin().key() == words[*word] && member->begin()->is_null();
      if (!as_text && !as_map)
        std::abort();
    } else if (!word.error().message.starts_with(prefix)) {
      std::abort();
    }
    if (auto json = shell::read_optional_json_argument(call, key)) {
      if (json->has_value() && (!member || **json != *member))
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string command = next_line(input);
  const bool bytes = next_line(input) == "bytes";
  bool known = false;
  for (auto name : kCommands)
    known = known || name == command;

  if (known) {
    auto& fixture = program();
    std::variant<std::string, std::vector<std::uint8_t>> body;
    if (bytes)
      body = std::vector<std::uint8_t>(input.begin(), input.end());
    else
      body = std::string(input);
    auto reply = fixture.backend->page_call("main", vorn::testing::app_origin(), command,
                                            std::move(body), std::chrono::seconds(20));
    if (!reply)
      std::abort();  // every call is answered
    if (shell::Json::parse(reply->json, nullptr, false).is_discarded())
      std::abort();  // in text the page can read
  }

  if (!bytes) {
    const auto value = shell::Json::parse(input.begin(), input.end(), nullptr, false);
    if (!value.is_discarded())
      check_reader(value);
  }
  return 0;
}
