#include <gtest/gtest.h>

#include "shell/command.h"

namespace shell {
namespace {

CommandCall call_with(CallArguments arguments) {
  CommandCall call;
  call.name = "device_vault";
  call.arguments = std::move(arguments);
  return call;
}

std::string wrap(const std::string& key, const std::string& text) {
  return "invalid args `" + key + "` for command `device_vault`: " + text;
}

TEST(ArgumentReader, RequiredText) {
  EXPECT_EQ(*read_text_argument(call_with(Json{{"slot", "ab"}}), "slot"), "ab");
  struct Case {
    CallArguments arguments;
    std::string text;
  };
  const Case cases[] = {
      {Json::object(), "command device_vault missing required key slot"},
      {Json::array({"ab"}), "command device_vault missing required key slot"},
      {Json{{"slot", nullptr}}, "invalid type: null, expected a string"},
      {Json{{"slot", 5}}, "invalid type: integer `5`, expected a string"},
      {Json{{"slot", 1.5}}, "invalid type: floating point `1.5`, expected a string"},
      {Json{{"slot", true}}, "invalid type: boolean `true`, expected a string"},
      {Json{{"slot", Json::object()}}, "invalid type: map, expected a string"},
      {std::vector<std::uint8_t>{1},
       "command device_vault expected a value for key slot but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    auto read = read_text_argument(call_with(c.arguments), "slot");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, wrap("slot", c.text));
  }
}

TEST(ArgumentReader, OptionalTextIsAbsentWhenMissingNullOrNotAnObject) {
  for (const Json& arguments : {Json::object(), Json{{"value", nullptr}}, Json::array()}) {
    auto read = read_optional_text_argument(call_with(arguments), "value");
    ASSERT_TRUE(read);
    EXPECT_FALSE(*read);
  }
  EXPECT_EQ(**read_optional_text_argument(call_with(Json{{"value", "x"}}), "value"), "x");
  auto wrong = read_optional_text_argument(call_with(Json{{"value", 3}}), "value");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, wrap("value", "invalid type: integer `3`, expected a string"));
  EXPECT_FALSE(read_optional_text_argument(call_with(std::vector<std::uint8_t>{}), "value"));
}

TEST(ArgumentReader, OperationWords) {
  constexpr std::string_view words[] = {"read", "save"};
  EXPECT_EQ(*read_word_argument(call_with(Json{{"op", "save"}}), "op", words), 1u);
  EXPECT_EQ(*read_word_argument(call_with(Json{{"op", {{"read", nullptr}}}}), "op", words), 0u);
  auto unknown = read_word_argument(call_with(Json{{"op", "Read"}}), "op", words);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message,
            wrap("op", "unknown variant `Read`, expected one of `read`, `save`"));
  auto two = read_word_argument(call_with(Json{{"op", {{"read", nullptr}, {"save", nullptr}}}}),
                                "op", words);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message, wrap("op", "invalid value: map, expected map with a single key"));
}

TEST(Reply, OnlyTheFirstAnswerReachesThePage) {
  std::vector<std::pair<bool, std::string>> seen;
  Reply reply([&](bool ok, std::string json) { seen.emplace_back(ok, std::move(json)); });
  Reply copy = reply;
  copy.reject("no");
  reply.resolve(Json{{"a", 1}});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].first);
  EXPECT_EQ(seen[0].second, "\"no\"");
  EXPECT_TRUE(reply.answered());
}

}  // namespace
}  // namespace shell
