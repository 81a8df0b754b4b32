#include "staff_login/staff_transport.h"

#include <utility>

#include "shell/http.h"
#include "staff_login/staff_login.h"

namespace vorn {
namespace {

StaffTransferEnd transfer_end(shell::http::Outcome outcome) {
  switch (outcome) {
    case shell::http::Outcome::not_started:
      return StaffTransferEnd::NotStarted;
    case shell::http::Outcome::complete:
      return StaffTransferEnd::Complete;
    case shell::http::Outcome::stopped:
      return StaffTransferEnd::Stopped;
    case shell::http::Outcome::failed_before_head:
      return StaffTransferEnd::FailedBeforeHead;
    case shell::http::Outcome::failed_in_body:
      return StaffTransferEnd::FailedInBody;
  }
  return StaffTransferEnd::FailedInBody;
}

void send_with_http_client(StaffRequest request, StaffResponseHandlers handlers) {
  shell::http::Request post;
  post.method = "POST";
  post.url = std::move(request.url);
  post.headers = {{"origin", std::move(request.origin)}, {"content-type", "application/json"}};
  post.body = std::move(request.body);
  post.time_limit = STAFF_REQUEST_TIMEOUT;
  post.follow_redirects = false;  // a 3xx answer comes back as it is
  // One client thread carries every exchange, each on a fresh connection of its own: the calls
  // share no connection, and waiting on the server occupies no runtime worker. The time limit
  // counts from here, however many other exchanges the client carries.
  shell::http::Handlers http_handlers;
  http_handlers.on_head = [on_status = std::move(handlers.on_status)](
                              const shell::http::Head& head) { return on_status(head.status); };
  http_handlers.on_chunk = std::move(handlers.on_chunk);
  http_handlers.on_end = [on_end = std::move(handlers.on_end)](shell::http::Outcome outcome) {
    on_end(transfer_end(outcome));
  };
  shell::http::shared_client().start(std::move(post), std::move(http_handlers));
}

}  // namespace

StaffTransport http_staff_transport() {
  return send_with_http_client;
}

}  // namespace vorn
