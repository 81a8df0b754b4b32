// Reports a web view's load progress, title and address to its callbacks.
#pragma once

#include "gtk/gtk_window_entry.h"

namespace shell::gtk {

// Connects the handlers with the entry as their data; the caller disconnects them (by that data)
// before the entry goes.
void connect_page_events(WindowEntry& entry);

}  // namespace shell::gtk
