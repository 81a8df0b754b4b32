// The URL-scheme event's payload reader.
#include <gtest/gtest.h>

#include "main/second_launch.h"

namespace vorn {
namespace {

struct PayloadCase {
  const char* name;
  std::string payload;
  std::optional<std::vector<std::string>> hrefs;  // nothing: the event is dropped
};

void PrintTo(const PayloadCase& c, std::ostream* out) {
  *out << c.name;
}

class SchemePayload : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(SchemePayload, IsOneArrayOfAbsoluteUrlsOrNothing) {
  auto urls = read_scheme_url_payload(GetParam().payload);
  ASSERT_EQ(urls.has_value(), GetParam().hrefs.has_value()) << GetParam().payload;
  if (!urls)
    return;
  std::vector<std::string> hrefs;
  for (const auto& url : *urls)
    hrefs.push_back(url.href());
  EXPECT_EQ(hrefs, *GetParam().hrefs);
}

using Hrefs = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Payloads, SchemePayload,
    ::testing::Values(
        PayloadCase{"one", R"(["getvorn://staff-sign-in/a#b"])",
                    Hrefs{"getvorn://staff-sign-in/a#b"}},
        PayloadCase{"two_in_order", R"(["getvorn://b","getvorn://a"])",
                    Hrefs{"getvorn://b", "getvorn://a"}},
        PayloadCase{"empty_array", "[]", Hrefs{}},
        PayloadCase{"white_space_around", " \t\r\n[ \"getvorn://a\" ]\n\r\t ",
                    Hrefs{"getvorn://a"}},
        PayloadCase{"escaped_slash_and_unicode", R"(["\u0067etvorn:\/\/a\/b"])",
                    Hrefs{"getvorn://a/b"}},
        PayloadCase{"single_string", R"("getvorn://a")", std::nullopt},
        PayloadCase{"object", R"({"url":"getvorn://a"})", std::nullopt},
        PayloadCase{"null", "null", std::nullopt}, PayloadCase{"number", "5", std::nullopt},
        PayloadCase{"empty_payload", "", std::nullopt},
        PayloadCase{"second_not_absolute", R"(["getvorn://a","/relative"])", std::nullopt},
        PayloadCase{"nested_array", R"([["getvorn://a"]])", std::nullopt},
        PayloadCase{"number_element", R"(["getvorn://a",1])", std::nullopt},
        PayloadCase{"null_element", R"([null])", std::nullopt},
        PayloadCase{"text_after", R"(["getvorn://a"]x)", std::nullopt},
        PayloadCase{"second_array_after", R"(["getvorn://a"][])", std::nullopt},
        PayloadCase{"form_feed_before", "\f[\"getvorn://a\"]", std::nullopt},
        PayloadCase{"byte_order_mark_before", "\xEF\xBB\xBF[\"getvorn://a\"]", std::nullopt},
        PayloadCase{"nul_then_text_after", std::string("[\"getvorn://a\"]\0x", 17), std::nullopt},
        PayloadCase{"comment_after", R"(["getvorn://a"] /* */)", std::nullopt},
        PayloadCase{"unclosed", R"(["getvorn://a")", std::nullopt},
        PayloadCase{"trailing_comma", R"(["getvorn://a",])", std::nullopt},
        PayloadCase{"lone_surrogate", R"(["getvorn://a\ud800"])", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn
