// Command calls from page scripts: the call as the command handler receives it, its reply, and
// the argument reader.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/json.h"
#include "shell/result.h"
#include "shell/window.h"

namespace shell {

class App;

// The rejection a page gets for a call that the shell let go of without an answer.
inline constexpr const char* kDroppedCallText = "the shell dropped the call";

// The reply channel of one call: the first answer goes to the page, later ones are ignored.
// Copies share the channel; any thread may answer. The texts are written as JSON that cannot
// fail (see `json_text`). When the last copy goes unanswered, the call is rejected with
// kDroppedCallText.
class Reply {
 public:
  using Sink = std::function<void(bool ok, std::string json)>;
  Reply() = default;
  explicit Reply(Sink sink);

  void resolve(const Json& value) const;
  // A value the command wrote itself as compact JSON text (for records whose members keep their
  // declared order).
  void resolve_json(std::string json_text) const;
  void reject(std::string_view message) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using CallArguments = std::variant<Json, std::vector<std::uint8_t>>;

struct CommandCall {
  App* app = nullptr;  // the application the call came to
  std::string name;
  CallArguments arguments;
  Webview webview;
  std::string permission;  // the permission that admitted the call
  Reply reply;
};

// The application's command handler: true when it took the call. For a call it does not take,
// the shell rejects the page's call with "Command {} not found".
using CommandHandler = std::function<bool(CommandCall call)>;

// The argument reader. Every failure text comes wrapped as
// "invalid args `{key}` for command `{command}`: {reason}".
Result<std::string> read_text_argument(const CommandCall& call, std::string_view key);
Result<std::optional<std::string>> read_optional_text_argument(const CommandCall& call,
                                                               std::string_view key);
// An operation word: a string equal to one of the words, or an object whose one member is such a
// word with the value null. Returns the index of the word in `words`.
Result<std::size_t> read_word_argument(const CommandCall& call, std::string_view key,
                                       std::span<const std::string_view> words);
// A JSON value as is (for record arguments that the command reads itself); nothing when absent.
Result<std::optional<Json>> read_optional_json_argument(const CommandCall& call,
                                                        std::string_view key);

// For commands that read a record argument themselves: the JSON reader's
// "invalid type: {value}, expected {expected}" text, and a reader text wrapped as above.
std::string invalid_type_text(const Json& value, std::string_view expected);
Error argument_error(const CommandCall& call, std::string_view key, const std::string& text);

}  // namespace shell
