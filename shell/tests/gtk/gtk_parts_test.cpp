// The backend's pure parts: accelerator names, media kinds and answers, and the prompt's text.
#include <gtest/gtest.h>

#include "gtk/gtk_accelerator.h"
#include "gtk/gtk_web_policies.h"

namespace shell::gtk {
namespace {

struct AcceleratorCase {
  const char* text;
  std::optional<std::string> gtk;
};

class Accelerators : public ::testing::TestWithParam<AcceleratorCase> {};

TEST_P(Accelerators, TranslateToGtkNames) {
  EXPECT_EQ(to_gtk_accelerator(GetParam().text), GetParam().gtk);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Accelerators,
    ::testing::Values(
        AcceleratorCase{"", std::nullopt}, AcceleratorCase{"CmdOrCtrl+O", "<Primary>o"},
        AcceleratorCase{"CommandOrControl+Shift+K", "<Primary><Shift>k"},
        AcceleratorCase{"Ctrl+Alt+Delete", "<Control><Alt>Delete"},
        AcceleratorCase{"Shift+F5", "<Shift>F5"}, AcceleratorCase{"Ctrl+Plus", "<Control>plus"},
        AcceleratorCase{"Ctrl++", "<Control>plus"}, AcceleratorCase{"Alt+Enter", "<Alt>Return"},
        AcceleratorCase{"Ctrl+PageDown", "<Control>Page_Down"},
        AcceleratorCase{"<Primary><Shift>z", "<Primary><Shift>z"},
        AcceleratorCase{"Hyper+K", std::nullopt}, AcceleratorCase{"Ctrl+", std::nullopt},
        AcceleratorCase{"Ctrl+NoSuchKey", std::nullopt},
        AcceleratorCase{"Ctrl+,", "<Control>comma"}, AcceleratorCase{"<Bogus>k", std::nullopt}));

TEST(MediaKinds, NameWhatIsAskedFor) {
  using enum CaptureKind;
  using Kinds = std::vector<CaptureKind>;
  EXPECT_EQ(media_kinds(true, false, false), (Kinds{Microphone}));
  EXPECT_EQ(media_kinds(false, true, false), (Kinds{Camera}));
  EXPECT_EQ(media_kinds(true, true, false), (Kinds{Microphone, Camera}));
  EXPECT_EQ(media_kinds(false, false, true), (Kinds{Unnamed}));
  EXPECT_EQ(media_kinds(true, false, true), (Kinds{Unnamed}));
  EXPECT_EQ(media_kinds(false, false, false), (Kinds{Unnamed}));
  // The codes other platforms share.
  EXPECT_EQ(static_cast<int>(Microphone), 0);
  EXPECT_EQ(static_cast<int>(Camera), 1);
  EXPECT_EQ(static_cast<int>(Unnamed), 15);
}

struct CombineCase {
  std::vector<MediaAnswer> answers;
  MediaAnswer combined;
};

class CombinedMediaAnswers : public ::testing::TestWithParam<CombineCase> {};

TEST_P(CombinedMediaAnswers, DenyWinsThenPromptThenGrant) {
  EXPECT_EQ(combine_media_answers(GetParam().answers), GetParam().combined);
}

using A = MediaAnswer;
INSTANTIATE_TEST_SUITE_P(Answers, CombinedMediaAnswers,
                         ::testing::Values(CombineCase{{A::Grant}, A::Grant},
                                           CombineCase{{A::Deny}, A::Deny},
                                           CombineCase{{A::Prompt}, A::Prompt},
                                           CombineCase{{A::Grant, A::Grant}, A::Grant},
                                           CombineCase{{A::Grant, A::Prompt}, A::Prompt},
                                           CombineCase{{A::Prompt, A::Deny}, A::Deny},
                                           CombineCase{{A::Deny, A::Grant}, A::Deny},
                                           CombineCase{{}, A::Deny}));

TEST(MediaQuestion, NamesTheOriginAndTheDevices) {
  const CaptureKind both[] = {CaptureKind::Microphone, CaptureKind::Camera};
  const CaptureKind camera[] = {CaptureKind::Camera};
  const CaptureKind other[] = {CaptureKind::Unnamed};
  EXPECT_EQ(media_question("https://app.vorn.example", both),
            "Allow https://app.vorn.example to use your microphone and camera?");
  EXPECT_EQ(media_question("https://a.example", camera),
            "Allow https://a.example to use your camera?");
  EXPECT_EQ(media_question("https://a.example", other),
            "Allow https://a.example to use your screen?");
}

}  // namespace
}  // namespace shell::gtk
