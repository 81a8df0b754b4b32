// The engine's questions about one web view, answered by its callbacks: navigations of every
// frame, new windows, and media capture.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gtk/gtk_window_entry.h"

namespace shell::gtk {

// Connects the handlers with the entry as their data; the caller disconnects them (by that data)
// before the entry goes.
void connect_web_policies(WindowEntry& entry);

// The kinds a request covers: the microphone and the camera, in this order, or `Unnamed` for
// anything else (the screen included).
std::vector<CaptureKind> media_kinds(bool audio, bool video, bool display);

// One answer for a request that covers several kinds: denied if any is denied, granted if all
// are granted, otherwise the user is asked.
MediaAnswer combine_media_answers(std::span<const MediaAnswer> answers);

// "Allow https://host to use your microphone?"
std::string media_question(const std::string& origin, std::span<const CaptureKind> kinds);

}  // namespace shell::gtk
