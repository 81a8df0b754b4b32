// Native modal dialogs: the shell's message dialogs and the media-capture prompt.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "shell/dialog.h"

namespace shell::gtk {

// Puts up the dialog as a window of the application (modal, transient for the parent when there is
// one). `answered` runs once on the main thread: with the pressed button's label, or with no label
// when the dialog was closed.
void show_gtk_message_dialog(GtkApplication* app, GtkWindow* parent, const MessageDialog& dialog,
                             std::function<void(DialogAnswer)> answered);

// A question with Allow and Deny buttons; `decided` runs once with true only for Allow.
void ask_permission(GtkWindow* parent, const std::string& question,
                    std::function<void(bool allowed)> decided);

}  // namespace shell::gtk
