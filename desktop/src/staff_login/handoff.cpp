#include "staff_login/handoff.h"

#include <cstdio>
#include <cstdlib>

#include "main/second_launch.h"
#include "staff_login/url_safe_base64.h"

namespace vorn {
namespace {

constexpr std::string_view kHandoffHost = "staff-sign-in";
constexpr std::size_t kHandoffPartLength = 43;

// Tells a test run which handoff the intake kept; only builds made for the end-to-end tests
// carry it, and it never shows the nonce.
void probe(std::string_view what, const StaffHandoff& pending) {
#ifdef VORN_HANDOFF_PROBE
  std::fprintf(stderr, "handoff-probe: %.*s %s\n", static_cast<int>(what.size()), what.data(),
               pending.flow_id.c_str());
  std::fflush(stderr);
#else
  (void)what;
  (void)pending;
#endif
}

}  // namespace

bool is_handoff_fresh(shell::MonotonicInstant created_at, shell::MonotonicInstant now) {
  const shell::MonotonicInstant age = shell::elapsed_since(created_at, now);
  if (age.seconds != HANDOFF_MAX_AGE.seconds)
    return age.seconds < HANDOFF_MAX_AGE.seconds;
  return age.nanoseconds <= HANDOFF_MAX_AGE.nanoseconds;
}

std::string_view handoff_scheme(std::string_view app_identifier) {
  return app_identifier == "app.vorn.desktop" ? "getvorn" : "getvorn-preview";
}

std::optional<HandoffParts> read_handoff_url(const shell::Url& url, std::string_view scheme) {
  // The checks run in this order; the first that fails ends the test.
  const auto* segments = std::get_if<std::vector<std::string>>(&url.path);
  const std::string pathname = url.pathname();
  if (!segments || pathname.empty() || pathname.front() != '/')
    return std::nullopt;
  if (!url.fragment)
    return std::nullopt;
  if (url.scheme != scheme)
    return std::nullopt;
  // A host of a scheme that is not special is opaque and kept as written, letter case included.
  if (!url.host || url.host->serialize() != kHandoffHost)
    return std::nullopt;
  if (!url.username.empty())
    return std::nullopt;
  if (!url.password.empty())
    return std::nullopt;
  if (url.port)
    return std::nullopt;
  if (pathname.size() != 1 + kHandoffPartLength || url.query)
    return std::nullopt;
  const std::string_view flow_id = std::string_view(pathname).substr(1);
  if (!is_url_safe_base64(flow_id))
    return std::nullopt;
  if (url.fragment->size() != kHandoffPartLength || !is_url_safe_base64(*url.fragment))
    return std::nullopt;
  return HandoffParts{std::string(flow_id), *url.fragment};
}

void accept_staff_handoff(shell::App& app, std::vector<shell::Url> urls) {
  const std::string_view scheme = handoff_scheme(app.context().settings.identity.identifier);
  std::optional<HandoffParts> parts;
  for (const auto& url : urls) {
    if ((parts = read_handoff_url(url, scheme)))
      break;  // the addresses after the first valid one are not examined
  }
  if (!parts)
    return;

  auto handoff = app.get_shared_state<Handoff>();
  if (!handoff) {
    // The setup hook registers the state before anything can deliver an address.
    std::fputs("the staff sign-in handoff state is not registered\n", stderr);
    std::abort();
  }
  StaffHandoff arrived{std::move(parts->flow_id), std::move(parts->nonce), handoff->now()};

  auto lock = handoff->slot.lock();
  if (!lock)
    return;  // poisoned for good: nothing is stored and the window stays as it is
  std::optional<StaffHandoff>& pending = **lock;
  if (!pending || !is_handoff_fresh(pending->created_at, handoff->now())) {
    pending = std::move(arrived);
    probe("stored", *pending);
  } else {
    probe("kept", *pending);  // a fresh handoff is never overwritten
  }
  // Still under the lock; the requests touch only the window, never the handoff.
  bring_main_window_forward(app);
}

}  // namespace vorn
