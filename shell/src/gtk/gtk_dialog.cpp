#include "gtk/gtk_dialog.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "gtk/callback_guard.h"
#include "gtk/glib_ownership.h"

namespace shell::gtk {
namespace {

struct Button {
  std::string label;
  int response;
};

// Calls the answer once: on the first response, or with "no response" when the dialog goes away
// without one (e.g. destroyed together with its parent).
class PendingAnswer {
 public:
  explicit PendingAnswer(std::function<void(std::optional<int>)> answer)
      : answer_(std::move(answer)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() { give(std::nullopt); }

  void give(std::optional<int> response) {
    if (auto answer = std::exchange(answer_, nullptr)) {
      guarded("a dialog answer", [&] { answer(response); });
    }
  }

 private:
  std::function<void(std::optional<int>)> answer_;
};

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

void on_response(GtkDialog* dialog, int response, gpointer data) {
  auto* pending = static_cast<PendingAnswer*>(data);
  const bool closed = response == GTK_RESPONSE_DELETE_EVENT || response == GTK_RESPONSE_NONE;
  pending->give(closed ? std::nullopt : std::optional<int>(response));
  gtk_window_destroy(GTK_WINDOW(dialog));
}

// GtkMessageDialog is deprecated from GTK 4.10 on, whose replacement (GtkAlertDialog) the
// GTK this program builds against does not have yet.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// Longest line of a message, in characters, and the most of the message shown at once: a long
// unbroken text (an address of a few thousand bytes) wraps anywhere and scrolls, so the dialog
// and its buttons stay on a small screen (1024 x 768).
constexpr int kMessageLineChars = 64;
constexpr int kMessageMaxHeight = 360;

// The message label (the last label of the message area: the secondary text under a title, or
// the only text) wraps between any two characters where no word break is near, and sits in a
// scrolled box of bounded height.
void bound_message(GtkMessageDialog* dialog) {
  GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
  GtkWidget* label = nullptr;
  for (GtkWidget* child = gtk_widget_get_first_child(area); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_LABEL(child) && gtk_widget_get_visible(child))
      label = child;
  }
  if (label == nullptr)
    return;
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), kMessageLineChars);
  gtk_label_set_width_chars(
      GTK_LABEL(label),
      std::min<int>(kMessageLineChars,
                    static_cast<int>(g_utf8_strlen(gtk_label_get_text(GTK_LABEL(label)), -1))));
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  // A break inside an address must not show a hyphen the address does not have.
  auto attributes = GRef<PangoAttrList>::adopt(pango_attr_list_new());
  pango_attr_list_insert(attributes.get(), pango_attr_insert_hyphens_new(FALSE));
  gtk_label_set_attributes(GTK_LABEL(label), attributes.get());
  GtkWidget* scroller = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), kMessageMaxHeight);
  {
    // The label moves from the box to the scroller; it must outlive the step between.
    auto moving = GRef<GtkWidget>::retain(label);
    gtk_box_remove(GTK_BOX(area), label);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), label);
  }
  gtk_box_append(GTK_BOX(area), scroller);
}

void present_dialog(GtkApplication* app, GtkWindow* parent, GtkMessageType type,
                    const std::string& title, const std::string& message,
                    const std::vector<Button>& buttons, int default_response,
                    std::function<void(std::optional<int>)> answer) {
  // The title is the dialog's bold first line as well as its window title: a window manager may
  // draw no title bar on a modal dialog (GNOME attaches it to its parent without one), and the
  // title is often the question itself ("Leave Vorn?").
  const std::string& primary = title.empty() ? message : title;
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", primary.c_str());
  if (!title.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  }
  bound_message(GTK_MESSAGE_DIALOG(dialog));
  // One of the application's windows, so that it goes when the application ends its windows.
  if (app)
    gtk_window_set_application(GTK_WINDOW(dialog), app);
  for (const auto& button : buttons) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), button.label.c_str(), button.response);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), default_response);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_response),
      std::make_unique<PendingAnswer>(std::move(answer)).release(),
      [](gpointer data, GClosure*) { delete static_cast<PendingAnswer*>(data); }, GConnectFlags{});
  gtk_window_present(GTK_WINDOW(dialog));
}
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

void show_gtk_message_dialog(GtkApplication* app, GtkWindow* parent, const MessageDialog& dialog,
                             std::function<void(DialogAnswer)> answered) {
  std::vector<Button> buttons;
  bool plain = std::holds_alternative<OkButton>(dialog.buttons);
  if (const auto* custom = std::get_if<OkCancelCustom>(&dialog.buttons)) {
    buttons.push_back({custom->cancel, GTK_RESPONSE_CANCEL});
    buttons.push_back({custom->ok, GTK_RESPONSE_OK});
  } else {
    buttons.push_back({"OK", GTK_RESPONSE_OK});
  }
  auto label_of = [buttons](int response) -> std::optional<std::string> {
    for (const auto& button : buttons) {
      if (button.response == response)
        return button.label;
    }
    return std::nullopt;
  };
  present_dialog(app, parent, message_type(dialog.kind), dialog.title, dialog.message, buttons,
                 GTK_RESPONSE_OK,
                 [answered = std::move(answered), label_of, plain](std::optional<int> response) {
                   DialogAnswer answer;
                   if (response)
                     answer.pressed_label = label_of(*response);
                   answer.plain_ok = plain && response == GTK_RESPONSE_OK;
                   answered(std::move(answer));
                 });
}

void ask_permission(GtkWindow* parent, const std::string& question,
                    std::function<void(bool allowed)> decided) {
  present_dialog(parent ? gtk_window_get_application(parent) : nullptr, parent,
                 GTK_MESSAGE_QUESTION, "Permission request", question,
                 {{"Deny", GTK_RESPONSE_REJECT}, {"Allow", GTK_RESPONSE_ACCEPT}},
                 GTK_RESPONSE_REJECT, [decided = std::move(decided)](std::optional<int> response) {
                   decided(response == GTK_RESPONSE_ACCEPT);
                 });
}

}  // namespace shell::gtk
