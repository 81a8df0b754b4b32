// The argument reader of page commands. Its texts follow the wording the web app already knows:
// "command {} missing required key {}", the bytes-payload text, and the JSON reader's
// "invalid type", "invalid value" and "unknown variant" texts, each wrapped with the argument
// and command names.
#include <string>

#include "shell/command.h"

namespace shell {
namespace {

Unexpected<Error> wrapped(const CommandCall& call, std::string_view key, const std::string& text) {
  return fail("invalid args `" + std::string(key) + "` for command `" + call.name + "`: " + text);
}

// How the JSON reader names an unexpected value.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + json_text(value) + "`";
    case Json::value_t::number_float:
      return "floating point `" + json_text(value) + "`";
    case Json::value_t::string:
      return "string " + json_text(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// The member, or nothing when it is absent or the arguments are no object. A raw byte body is
// an error for every argument.
Result<const Json*> member(const CommandCall& call, std::string_view key) {
  if (std::holds_alternative<std::vector<std::uint8_t>>(call.arguments)) {
    return wrapped(call, key,
                   "command " + call.name + " expected a value for key " + std::string(key) +
                       " but the IPC call used a bytes payload");
  }
  const auto& arguments = std::get<Json>(call.arguments);
  if (!arguments.is_object())
    return static_cast<const Json*>(nullptr);
  auto found = arguments.find(key);
  if (found == arguments.end())
    return static_cast<const Json*>(nullptr);
  return &*found;
}

Unexpected<Error> missing(const CommandCall& call, std::string_view key) {
  return wrapped(call, key, "command " + call.name + " missing required key " + std::string(key));
}

std::string one_of(std::span<const std::string_view> words) {
  std::string text = "one of ";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0)
      text += ", ";
    text += '`';
    text += words[i];
    text += '`';
  }
  return text;
}

}  // namespace

Result<std::string> read_text_argument(const CommandCall& call, std::string_view key) {
  auto value = member(call, key);
  if (!value)
    return fail_with(value.error());
  if (*value == nullptr)
    return missing(call, key);
  if (!(*value)->is_string())
    return wrapped(call, key, invalid_type(**value, "a string"));
  return (*value)->get<std::string>();
}

Result<std::optional<std::string>> read_optional_text_argument(const CommandCall& call,
                                                               std::string_view key) {
  auto value = member(call, key);
  if (!value)
    return fail_with(value.error());
  if (*value == nullptr || (*value)->is_null())
    return std::optional<std::string>();
  if (!(*value)->is_string())
    return wrapped(call, key, invalid_type(**value, "a string"));
  return std::optional<std::string>((*value)->get<std::string>());
}

Result<std::size_t> read_word_argument(const CommandCall& call, std::string_view key,
                                       std::span<const std::string_view> words) {
  auto value = member(call, key);
  if (!value)
    return fail_with(value.error());
  if (*value == nullptr)
    return missing(call, key);
  const Json& json = **value;

  std::string word;
  if (json.is_string()) {
    word = json.get<std::string>();
  } else if (json.is_object()) {
    // An enum written as a map: exactly one member, the word, whose value is the unit value.
    if (json.size() != 1) {
      return wrapped(call, key, "invalid value: map, expected map with a single key");
    }
    word = json.begin().key();
  } else {
    return wrapped(call, key, invalid_type(json, "a string or a map with a single key"));
  }

  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) {
      if (json.is_object() && !json.begin().value().is_null()) {
        return wrapped(call, key, invalid_type(json.begin().value(), "unit"));
      }
      return i;
    }
  }
  return wrapped(call, key, "unknown variant `" + word + "`, expected " + one_of(words));
}

Result<std::optional<Json>> read_optional_json_argument(const CommandCall& call,
                                                        std::string_view key) {
  auto value = member(call, key);
  if (!value)
    return fail_with(value.error());
  if (*value == nullptr || (*value)->is_null())
    return std::optional<Json>();
  return std::optional<Json>(**value);
}

std::string invalid_type_text(const Json& value, std::string_view expected) {
  return invalid_type(value, expected);
}

Error argument_error(const CommandCall& call, std::string_view key, const std::string& text) {
  return wrapped(call, key, text).error;
}

}  // namespace shell
