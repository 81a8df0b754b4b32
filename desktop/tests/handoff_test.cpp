// The staff sign-in handoff intake: the address form, freshness, keep-or-replace, the lock.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app_fixture.h"
#include "staff_login/handoff.h"
#include "staff_login/url_safe_base64.h"

namespace vorn {
namespace {

using shell::MonotonicInstant;
using shell::WindowRequest;

const std::string kFlowA = "flowAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA-_09";
const std::string kNonceA = "nonceAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
const std::string kFlowB = std::string(43, 'B');
const std::string kNonceB = std::string(43, 'b');

std::string handoff_address(const std::string& flow, const std::string& nonce,
                            const std::string& scheme = "getvorn") {
  return scheme + "://staff-sign-in/" + flow + "#" + nonce;
}

std::vector<shell::Url> urls(std::initializer_list<std::string> texts) {
  std::vector<shell::Url> parsed;
  for (const auto& text : texts) {
    auto url = shell::parse_url(text);
    EXPECT_TRUE(url) << text;
    if (url)
      parsed.push_back(std::move(*url));
  }
  return parsed;
}

TEST(UrlSafeBase64, PassesOnlyTheUrlSafeAlphabet) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", true},
      {"a+b", false},
      {"a/b", false},
      {"ab==", false},
      {"a b", false},
      {"a%41", false},
      {"a\tb", false},
      {"\xc3\xa9", false},  // é
      {std::string("a\0b", 3), false},
  };
  for (const auto& [text, passes] : cases)
    EXPECT_EQ(is_url_safe_base64(text), passes) << text;
}

TEST(HandoffFreshness, IsMeasuredToTheNanosecond) {
  const MonotonicInstant created{1000, 500};
  const std::pair<MonotonicInstant, bool> cases[] = {
      {{1000, 500}, true},  {{1300, 499}, true}, {{1300, 500}, true},  // exactly 300 s 0 ns
      {{1300, 501}, false},                                            // 300 s 1 ns
      {{1301, 0}, false},   {{999, 0}, true},  // created after now: the age is zero
  };
  for (const auto& [now, fresh] : cases)
    EXPECT_EQ(is_handoff_fresh(created, now), fresh) << now.seconds << "." << now.nanoseconds;
}

struct AddressCase {
  const char* name;
  std::string text;
  bool accepted;
};

void PrintTo(const AddressCase& c, std::ostream* out) {
  *out << c.name;
}

class HandoffAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(HandoffAddress, IsReadOnlyInItsExactForm) {
  auto url = shell::parse_url(GetParam().text);
  ASSERT_TRUE(url) << GetParam().text;
  auto parts = read_handoff_url(*url, "getvorn");
  EXPECT_EQ(parts.has_value(), GetParam().accepted) << GetParam().text;
  if (parts && GetParam().accepted) {
    EXPECT_EQ(parts->flow_id, kFlowA);
    EXPECT_EQ(parts->nonce, kNonceA);
  }
}

const std::string k42 = std::string(42, 'x');
const std::string k44 = std::string(44, 'x');

INSTANTIATE_TEST_SUITE_P(
    Forms, HandoffAddress,
    ::testing::Values(
        AddressCase{"valid", handoff_address(kFlowA, kNonceA), true},
        AddressCase{"scheme_in_capitals", "GetVorn://staff-sign-in/" + kFlowA + "#" + kNonceA,
                    true},
        AddressCase{"host_in_capitals", "getvorn://Staff-Sign-In/" + kFlowA + "#" + kNonceA, false},
        AddressCase{"other_host", "getvorn://staff-sign-out/" + kFlowA + "#" + kNonceA, false},
        AddressCase{"no_host", "getvorn:/staff-sign-in/" + kFlowA + "#" + kNonceA, false},
        AddressCase{"opaque_path", "getvorn:" + kFlowA + "#" + kNonceA, false},
        AddressCase{"query", "getvorn://staff-sign-in/" + kFlowA + "?a=1#" + kNonceA, false},
        AddressCase{"empty_query", "getvorn://staff-sign-in/" + kFlowA + "?#" + kNonceA, false},
        AddressCase{"user_name", "getvorn://u@staff-sign-in/" + kFlowA + "#" + kNonceA, false},
        AddressCase{"password", "getvorn://:p@staff-sign-in/" + kFlowA + "#" + kNonceA, false},
        AddressCase{"port", "getvorn://staff-sign-in:443/" + kFlowA + "#" + kNonceA, false},
        AddressCase{"port_zero", "getvorn://staff-sign-in:0/" + kFlowA + "#" + kNonceA, false},
        AddressCase{"no_fragment", "getvorn://staff-sign-in/" + kFlowA, false},
        AddressCase{"empty_fragment", "getvorn://staff-sign-in/" + kFlowA + "#", false},
        AddressCase{"no_path", "getvorn://staff-sign-in#" + kNonceA, false},
        AddressCase{"flow_42", handoff_address(k42, kNonceA), false},
        AddressCase{"flow_44", handoff_address(k44, kNonceA), false},
        AddressCase{"nonce_42", handoff_address(kFlowA, k42), false},
        AddressCase{"nonce_44", handoff_address(kFlowA, k44), false},
        AddressCase{"two_segments",
                    handoff_address(kFlowA.substr(0, 21) + "/" + kFlowA.substr(22), kNonceA),
                    false},
        AddressCase{"flow_plus", handoff_address(k42 + "+", kNonceA), false},
        AddressCase{"flow_equals", handoff_address(k42 + "=", kNonceA), false},
        AddressCase{"flow_percent", handoff_address(std::string(40, 'x') + "%41", kNonceA), false},
        AddressCase{"nonce_plus", handoff_address(kFlowA, k42 + "+"), false},
        AddressCase{"nonce_slash", handoff_address(kFlowA, k42 + "/"), false},
        AddressCase{"nonce_percent", handoff_address(kFlowA, std::string(40, 'x') + "%41"), false},
        AddressCase{"nonce_space_encoded", handoff_address(kFlowA, std::string(40, 'x') + " "),
                    false},
        AddressCase{"preview_scheme", handoff_address(kFlowA, kNonceA, "getvorn-preview"), false},
        AddressCase{"https", handoff_address(kFlowA, kNonceA, "https"), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The program after its setup hook, with a hand-turned clock for the handoff state.
struct Intake {
  MonotonicInstant clock{1000, 0};
  testing::AppFixture fixture;
  std::shared_ptr<Handoff> handoff = std::make_shared<Handoff>();

  explicit Intake(std::function<void(shell::FakeBackend&)> prepare = {},
                  std::string identifier = "app.vorn.desktop")
      : fixture(/*run_setup=*/false, false, std::move(prepare),
                [&](shell::CompiledContext& context) {
                  context.settings.identity.identifier = identifier;
                }) {
    handoff->now = [this] { return clock; };
    // The setup hook's empty state is then discarded: the first value of a type stays.
    fixture.app->put_shared_state(handoff);
    fixture.run_status = fixture.app->run();
  }

  std::optional<StaffHandoff> pending() { return **handoff->slot.lock(); }
  std::vector<WindowRequest>& requests() { return fixture.backend->windows.at("main").requests; }
  void accept(std::vector<shell::Url> list) { accept_staff_handoff(*fixture.app, std::move(list)); }
};

const std::vector<WindowRequest> kForward{WindowRequest::Unminimize, WindowRequest::Show,
                                          WindowRequest::Focus};

TEST(HandoffIntake, KeepsTheFirstValidAddressAndBringsTheWindowForward) {
  Intake intake;
  ASSERT_EQ(intake.fixture.run_status, 0);
  intake.accept(urls({"getvorn://staff-sign-in/short#short", handoff_address(kFlowA, kNonceA),
                      handoff_address(kFlowB, kNonceB)}));
  auto pending = intake.pending();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->flow_id, kFlowA);
  EXPECT_EQ(pending->nonce, kNonceA);
  EXPECT_EQ(pending->created_at, (MonotonicInstant{1000, 0}));
  EXPECT_EQ(intake.requests(), kForward);
}

TEST(HandoffIntake, AFreshHandoffIsKeptUntilItsLastNanosecond) {
  Intake intake;
  intake.accept(urls({handoff_address(kFlowA, kNonceA)}));

  // Aged exactly 300 s: kept, and neither of two new valid addresses is taken.
  intake.clock = {1300, 0};
  intake.accept(urls({handoff_address(kFlowB, kNonceB), handoff_address(kFlowB, kNonceA)}));
  auto pending = intake.pending();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->flow_id, kFlowA);
  EXPECT_EQ(pending->nonce, kNonceA);
  EXPECT_EQ(pending->created_at, (MonotonicInstant{1000, 0}));
  // The window comes forward all the same.
  EXPECT_EQ(intake.requests().size(), 6u);

  // Aged 300 s 1 ns: replaced.
  intake.clock = {1300, 1};
  intake.accept(urls({handoff_address(kFlowB, kNonceB)}));
  pending = intake.pending();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->flow_id, kFlowB);
  EXPECT_EQ(pending->nonce, kNonceB);
  EXPECT_EQ(pending->created_at, (MonotonicInstant{1300, 1}));
  EXPECT_EQ(intake.requests().size(), 9u);
}

TEST(HandoffIntake, WithoutAValidAddressNothingChanges) {
  Intake intake;
  intake.accept({});
  intake.accept(urls({"getvorn://staff-sign-in/" + kFlowA + "?#" + kNonceA,
                      handoff_address(kFlowA, kNonceA, "getvorn-preview")}));
  EXPECT_FALSE(intake.pending());
  EXPECT_TRUE(intake.requests().empty());
}

TEST(HandoffIntake, APoisonedLockDiscardsEveryLaterHandoff) {
  Intake intake;
  EXPECT_THROW(
      {
        auto lock = intake.handoff->slot.lock();
        throw std::runtime_error("a holder stops while holding the lock");
      },
      std::runtime_error);
  for (int i = 0; i < 2; ++i) {
    intake.accept(urls({handoff_address(kFlowA, kNonceA)}));
    EXPECT_TRUE(intake.handoff->slot.poisoned());
    EXPECT_TRUE(intake.requests().empty());
  }
}

TEST(HandoffIntake, AnotherIdentifierExpectsThePreviewScheme) {
  Intake intake({}, "app.vorn.desktop.beta");
  intake.accept(urls({handoff_address(kFlowA, kNonceA)}));
  EXPECT_FALSE(intake.pending());
  intake.accept(urls({handoff_address(kFlowB, kNonceB, "getvorn-preview")}));
  ASSERT_TRUE(intake.pending());
  EXPECT_EQ(intake.pending()->flow_id, kFlowB);
  EXPECT_EQ(handoff_scheme("app.vorn.desktop"), "getvorn");
  EXPECT_EQ(handoff_scheme("app.vorn.desktoP"), "getvorn-preview");
}

TEST(HandoffIntake, LaunchAddressesAreTakenBeforeTheWindowExists) {
  Intake intake([](shell::FakeBackend& backend) {
    backend.launch_arguments = {"getvorn://staff-sign-in/x#y", handoff_address(kFlowA, kNonceA),
                                handoff_address(kFlowB, kNonceB)};
  });
  ASSERT_EQ(intake.fixture.run_status, 0);
  auto pending = intake.pending();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->flow_id, kFlowA);
  // The window opened afterwards, normally, and was sent no request.
  ASSERT_TRUE(intake.fixture.backend->windows.count("main"));
  EXPECT_TRUE(intake.requests().empty());
}

TEST(HandoffIntake, AnAddressDeliveredWhileRunningReachesTheIntake) {
  Intake intake;
  intake.fixture.backend->deliver_scheme_urls({handoff_address(kFlowA, kNonceA)});
  ASSERT_TRUE(intake.pending());
  EXPECT_EQ(intake.pending()->flow_id, kFlowA);
  EXPECT_EQ(intake.requests(), kForward);
}

TEST(HandoffIntake, AStartWithoutAddressesLeavesTheSlotEmpty) {
  testing::AppFixture fixture;
  ASSERT_EQ(fixture.run_status, 0);
  auto handoff = fixture.app->get_shared_state<Handoff>();
  ASSERT_TRUE(handoff);
  EXPECT_FALSE(**handoff->slot.lock());
}

}  // namespace
}  // namespace vorn
