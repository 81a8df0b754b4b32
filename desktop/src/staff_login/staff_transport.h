// The one exchange staff_login has with the staff admin server, behind a seam: the program's
// goes through the shell's HTTP client, unit tests script the server's side.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vorn {

// A POST of a JSON body with the header "origin", redirects off, and a time limit from the send
// to the end of the body.
struct StaffRequest {
  std::string url;
  std::string origin;
  std::string body;
};

enum class StaffTransferEnd {
  NotStarted,        // the request could not be set up: nothing was sent
  Complete,          // the whole body arrived
  Stopped,           // a handler stopped the transfer
  FailedBeforeHead,  // sending failed, or no head arrived in time
  FailedInBody,      // the head arrived, then reading the body failed or ran out of time
};

// Called on the transport's thread, quickly; `on_end` exactly once, last.
struct StaffResponseHandlers {
  std::function<bool(int status)> on_status;             // false stops before the body
  std::function<bool(std::string_view chunk)> on_chunk;  // false stops
  std::function<void(StaffTransferEnd)> on_end;
};

using StaffTransport = std::function<void(StaffRequest, StaffResponseHandlers)>;

// The program's transport: one exchange of the shell's HTTP client for each request, run on the
// client's own thread, so a slow staff admin server holds up no runtime worker.
StaffTransport http_staff_transport();

}  // namespace vorn
