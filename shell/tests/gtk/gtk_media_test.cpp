// Media capture requests: the kinds the web view asks about, and how the answers decide, with the
// engine's mock capture devices standing in for a microphone and a camera.
#include <gtest/gtest.h>

#include "backend_harness.h"
#include "gtk/glib_ownership.h"
#include "loopback_server.h"
#include "test_pages.h"

namespace shell::gtk::testing {
namespace {

// Each case serves a page that calls getUserMedia with the given constraints and reports "granted"
// or the error's name back through the shell bridge. Meanwhile the harness answers each capture
// request from media_answers and records it as a "media:" event. The capture page is loaded only
// after the window exists and mock devices are switched on, because the page asks as soon as it
// loads. The prompt test answers Prompt instead: it finds the dialog opened over the main window,
// checks its question and Allow button, clicks Allow and expects the grant.
struct MediaCase {
  const char* name;
  const char* constraints;
  std::map<CaptureKind, MediaAnswer> answers;
  std::vector<std::string> asked;  // "media:<kind>" in the order asked
  const char* outcome;             // "granted" or the error's name
};

class MediaRequest : public ::testing::TestWithParam<MediaCase> {};

// The constraints become getUserMedia's argument, and any tracks are stopped at once. Success and
// failure both end as one string sent as 'outcome'.
std::string capture_page(const std::string& constraints) {
  return page(R"JS(
    navigator.mediaDevices.getUserMedia()JS" +
              constraints + R"JS()
      .then(stream => { stream.getTracks().forEach(t => t.stop()); return 'granted'; },
            error => error.name)
      .then(outcome => window.__SHELL__.invoke('outcome', outcome));
  )JS");
}

// A web view setting, so it is changed on the main thread.
void enable_mock_devices(BackendHarness& harness) {
  WebKitWebView* view = harness.web_view();
  harness.on_main([&] {
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
  });
}

TEST_P(MediaRequest, KindsAreAskedAndAnswersCombined) {
  LoopbackServer server;
  server.serve("/blank.html", page(""));
  // The blank page opens the window first, so the mock devices are on before the capture page
  // runs.
  server.serve("/capture.html", capture_page(GetParam().constraints));
  BackendHarness harness;
  // Set before drive, so the answers are in place when the first request arrives.
  harness.media_answers = GetParam().answers;

  harness.drive([&] {
    harness.open_window(harness.window_spec(server.origin() + "/blank.html"));
    enable_mock_devices(harness);
    harness.on_main([&] {
      ASSERT_TRUE(
          harness.backend().load_address("main-view", server.origin() + "/capture.html").ok());
    });
    // The outcome comes as JSON, hence the quotes, e.g. "\"NotAllowedError\"".
    EXPECT_EQ(harness.wait_call("outcome").json(), std::string("\"") + GetParam().outcome + "\"");
    std::vector<std::string> asked;
    // Keeps only the media events, in the order they were recorded.
    for (const auto& event : harness.events()) {
      if (event.starts_with("media:"))
        asked.push_back(event);
    }
    EXPECT_EQ(asked, GetParam().asked);
  });
}

using A = MediaAnswer;
// Audio and video asked together are still asked about one kind at a time, and one denied kind
// fails the whole request with NotAllowedError.
INSTANTIATE_TEST_SUITE_P(Cases, MediaRequest,
                         ::testing::Values(MediaCase{"microphone_granted",
                                                     "{audio: true}",
                                                     {{CaptureKind::Microphone, A::Grant}},
                                                     {"media:0"},
                                                     "granted"},
                                           MediaCase{"camera_denied",
                                                     "{video: true}",
                                                     {{CaptureKind::Camera, A::Deny}},
                                                     {"media:1"},
                                                     "NotAllowedError"},
                                           MediaCase{"both_granted",
                                                     "{audio: true, video: true}",
                                                     {{CaptureKind::Microphone, A::Grant},
                                                      {CaptureKind::Camera, A::Grant}},
                                                     {"media:0", "media:1"},
                                                     "granted"},
                                           MediaCase{"one_of_both_denied",
                                                     "{audio: true, video: true}",
                                                     {{CaptureKind::Microphone, A::Grant},
                                                      {CaptureKind::Camera, A::Deny}},
                                                     {"media:0", "media:1"},
                                                     "NotAllowedError"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A Prompt answer puts the question to the user, whose choice decides.
GtkWindow* find_prompt(GtkWindow* parent) {
  // Returns the first top-level window, other than the parent itself, that is transient for the
  // parent.
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    // The list still holds the window when our reference goes.
    GtkWindow* window =
        GRef<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i))).get();
    if (window != parent && gtk_window_get_transient_for(window) == parent)
      return window;
  }
  return nullptr;
}

// Walks the tree depth first and collects each label's text followed by a newline, so labels
// nested in boxes are included in order.
std::string label_text(GtkWidget* widget) {
  std::string text;
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_LABEL(child))
      text += std::string(gtk_label_get_text(GTK_LABEL(child))) + "\n";
    // Every child is searched, label or not, because a label may hold children of its own.
    text += label_text(child);
  }
  return text;
}

TEST(MediaPrompt, AsksTheUserNamingOriginAndDevice) {
  LoopbackServer server;
  server.serve("/blank.html", page(""));
  server.serve("/capture.html", capture_page("{audio: true}"));
  BackendHarness harness;
  harness.media_answers = {{CaptureKind::Microphone, MediaAnswer::Prompt}};

  harness.drive([&] {
    harness.open_window(harness.window_spec(server.origin() + "/blank.html"));
    enable_mock_devices(harness);
    GtkWindow* main_window = harness.window();
    harness.on_main([&] {
      ASSERT_TRUE(
          harness.backend().load_address("main-view", server.origin() + "/capture.html").ok());
    });
    GtkWindow* prompt = nullptr;
    ASSERT_TRUE(harness.wait_until([&] {
      prompt = harness.on_main([&] { return find_prompt(main_window); });
      return prompt != nullptr;
    }));
    harness.on_main([&] {
      // On failure the message prints every label's text, to show what the prompt said instead.
      EXPECT_NE(label_text(GTK_WIDGET(prompt))
                    .find("Allow " + server.origin() + " to use your microphone?"),
                std::string::npos)
          << label_text(GTK_WIDGET(prompt));
      EXPECT_TRUE(gtk_window_get_modal(prompt));
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      GtkWidget* allow =
          gtk_dialog_get_widget_for_response(GTK_DIALOG(prompt), GTK_RESPONSE_ACCEPT);
      G_GNUC_END_IGNORE_DEPRECATIONS
      ASSERT_NE(allow, nullptr);
      EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(allow)), "Allow");
      g_signal_emit_by_name(allow, "clicked");
    });
    // Clicking Allow lets the capture go ahead.
    EXPECT_EQ(harness.wait_call("outcome").json(), "\"granted\"");
  });
}

}  // namespace
}  // namespace shell::gtk::testing
