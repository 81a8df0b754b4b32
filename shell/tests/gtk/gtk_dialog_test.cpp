// Native message dialogs: what they show, and which answer each way of leaving them gives.
#include <gtest/gtest.h>

#include "backend_harness.h"
#include "gtk/glib_ownership.h"
#include "loopback_server.h"
#include "test_pages.h"

namespace shell::gtk::testing {
namespace {

// Each test opens a message dialog through the backend on the main thread and polls the toolkit's
// top-level windows until a visible one appears. It then checks the dialog's title, parent,
// modality, texts and message type. The test leaves the dialog by clicking a response button or
// closing it, and waits for the answer that the callback records. The size test shows ever longer
// messages, measures the size each dialog asks for, and closes each dialog before the next.
// Deprecation warnings are silenced across the file because the GTK 4 message-dialog and dialog
// calls used here are deprecated.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

GtkWindow* find_message_dialog() {
  // The list model belongs to GTK and is not released here, while each item taken from it comes
  // with a new reference.
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    // The list still holds the window when our reference goes.
    GtkWindow* window =
        GRef<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i))).get();
    // Only a visible message dialog counts, so one that is hidden but not yet destroyed is not
    // reported. The first match in list order is returned.
    if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)))
      return window;
  }
  // Null while no dialog is shown, which callers poll on both to see a dialog appear and to see it
  // go.
  return nullptr;
}

// The three ways a case ends the dialog: click the OK response button, click the Cancel response
// button, or close the window with no button at all.
enum class Leave { PressOk, PressCancel, Close };

struct DialogCase {
  const char* name;
  MessageButtons buttons;
  Leave leave;
  // The label the answer must report, or nullopt when no button was pressed.
  std::optional<std::string> pressed_label;
  // Whether the answer must flag the standard OK button rather than a custom one.
  bool plain_ok;
};

class MessageDialogs : public ::testing::TestWithParam<DialogCase> {};

TEST_P(MessageDialogs, ShowTheMessageAndReportThePressedButton) {
  LoopbackServer server;
  // The page reports "ready" once loaded, so the dialog is only shown over a window that exists
  // and has loaded.
  server.serve("/index.html", page("window.__SHELL__.invoke('ready');"));
  BackendHarness harness;

  harness.drive([&] {
    harness.open_window(harness.window_spec(server.origin() + "/index.html"));
    harness.wait_call("ready");
    MessageDialog dialog;
    dialog.title = "Update";
    dialog.message = "A new version is ready.";
    dialog.kind = MessageKind::Warning;
    dialog.buttons = GetParam().buttons;
    // The transient-for check below expects this parent to be the harness's window.
    dialog.parent_window = "main";
    // The backend must be called on the main thread; the loop test's death check includes
    // show_message_dialog.
    harness.on_main([&] {
      harness.backend().show_message_dialog(dialog, [&](DialogAnswer answer) {
        EXPECT_TRUE(harness.backend().is_main_thread());
        harness.record("answer:" + answer.pressed_label.value_or("<none>") +
                       (answer.plain_ok ? ":plain" : ""));
      });
    });
    GtkWindow* shown = nullptr;
    // The dialog appears asynchronously; if the wait gives up, the assertion ends the case before
    // `shown` is used.
    ASSERT_TRUE(harness.wait_until([&] {
      shown = harness.on_main(find_message_dialog);
      return shown != nullptr;
    }));
    GtkWindow* main_window = harness.window();
    harness.on_main([&] {
      EXPECT_STREQ(gtk_window_get_title(shown), "Update");
      EXPECT_EQ(gtk_window_get_transient_for(shown), main_window);
      EXPECT_TRUE(gtk_window_get_modal(shown));
      // The title is shown inside the dialog too, above the message: a window manager may draw
      // no title bar on a modal dialog.
      gchar* text = nullptr;
      gchar* secondary = nullptr;
      GtkMessageType type{};
      // g_object_get hands out copies of string properties, which the GUnique holders below free.
      g_object_get(shown, "text", &text, "secondary-text", &secondary, "message-type", &type,
                   nullptr);
      GUnique<gchar> owned_text(text);
      GUnique<gchar> owned_secondary(secondary);
      EXPECT_STREQ(text, "Update");
      EXPECT_STREQ(secondary, "A new version is ready.");
      EXPECT_EQ(type, GTK_MESSAGE_WARNING);
      if (GetParam().leave == Leave::Close) {
        // Closing sends the dialog no response button, so the answer carries no label.
        gtk_window_close(shown);
        return;
      }
      const int response =
          GetParam().leave == Leave::PressOk ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL;
      // Buttons are looked up by response id, which is how each custom label is mapped to OK or
      // Cancel.
      GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(shown), response);
      ASSERT_NE(button, nullptr);
      g_signal_emit_by_name(button, "clicked");
    });
    // Built the same way as the callback's record, so the two strings match only if label and
    // plain flag both agree.
    const std::string expected = "answer:" + GetParam().pressed_label.value_or("<none>") +
                                 (GetParam().plain_ok ? ":plain" : "");
    EXPECT_TRUE(harness.wait_event(expected));
    // Once answered, the dialog must no longer be visible.
    EXPECT_FALSE(harness.on_main(find_message_dialog));
  });
}

// Each case's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(
    Buttons, MessageDialogs,
    ::testing::Values(DialogCase{"plain_ok", OkButton{}, Leave::PressOk, "OK", true},
                      DialogCase{"custom_ok", OkCancelCustom{"Install", "Later"}, Leave::PressOk,
                                 "Install", false},
                      DialogCase{"custom_cancel", OkCancelCustom{"Install", "Later"},
                                 Leave::PressCancel, "Later", false},
                      DialogCase{"closed", OkCancelCustom{"Install", "Later"}, Leave::Close,
                                 std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A message with a long unbroken text (an address of 4096 bytes) keeps the dialog on a small
// screen: it wraps and scrolls rather than widening the dialog.
TEST(MessageDialogSize, ALongAddressFitsA1024By768Screen) {
  BackendHarness harness;

  harness.drive([&] {
    // The base is 24 bytes, so a length of 60 pads it with 36 'a's and a length of 4096 pads it
    // with 4072. The whole address is then exactly `length` bytes.
    for (const std::size_t length : {std::size_t{60}, std::size_t{300}, std::size_t{4096}}) {
      const std::string base = "https://foreign.example/";
      MessageDialog dialog;
      dialog.title = "Leave Vorn?";
      dialog.message =
          "Open this address in your browser?\n\n" + base + std::string(length - base.size(), 'a');
      dialog.buttons = OkCancelCustom{"Open browser", "Cancel"};
      // Only the layout is checked here, so the answer is ignored.
      harness.on_main([&] { harness.backend().show_message_dialog(dialog, [](DialogAnswer) {}); });
      GtkWindow* shown = nullptr;
      ASSERT_TRUE(harness.wait_until([&] {
        shown = harness.on_main(find_message_dialog);
        return shown != nullptr;
      }));
      harness.on_main([&] {
        int width = 0, height = 0;
        // Measures the natural width with no height limit, then the natural height at that width:
        // the size the dialog would ask the window manager for.
        gtk_widget_measure(GTK_WIDGET(shown), GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width,
                           nullptr, nullptr);
        gtk_widget_measure(GTK_WIDGET(shown), GTK_ORIENTATION_VERTICAL, width, nullptr, &height,
                           nullptr, nullptr);
        EXPECT_LE(width, 1024) << length;
        EXPECT_LE(height, 768) << length;
        gchar* text = nullptr;
        g_object_get(shown, "secondary-text", &text, nullptr);
        GUnique<gchar> owned_text(text);
        // Wrapping must not shorten the text: the secondary text holds the message in full.
        EXPECT_EQ(std::string(text), dialog.message) << "the whole address is in the message";
        gtk_window_close(shown);
      });
      // Waits until this dialog is gone, so the next length's search cannot find it again.
      ASSERT_TRUE(
          harness.wait_until([&] { return harness.on_main(find_message_dialog) == nullptr; }));
    }
  });
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace
}  // namespace shell::gtk::testing
