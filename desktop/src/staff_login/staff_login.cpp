#include "staff_login/staff_login.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "build_config.h"
#include "main/app_origin.h"
#include "shell/app.h"
#include "shell/url.h"
#include "staff_login/handoff.h"
#include "staff_login/url_safe_base64.h"

namespace vorn {
namespace {

// The page's texts. A facility's own failure text never reaches the page.
constexpr std::string_view kUnavailableForPage = "Unavailable for this page";
constexpr std::string_view kApprovalUnavailable = "Approval unavailable";
constexpr std::string_view kRequestChanged = "This request has changed";
constexpr std::string_view kApprovalRequired = "Approval required";
constexpr std::string_view kInvalidApproval = "Invalid approval";
constexpr std::string_view kInvalidStaffOrigin = "Invalid staff origin";
constexpr std::string_view kUnreachable =
    "Couldn't reach the admin panel. Check your connection and approved network.";
constexpr std::string_view kRefused =
    "This request expired, was canceled, or isn't allowed on this network. Start again from the "
    "admin panel.";
constexpr std::string_view kUnreadable = "Couldn't read the approval";
constexpr std::string_view kInvalidResponse = "Invalid approval response";
constexpr std::string_view kNavigatedAway = "Vorn navigated away";

constexpr std::string_view kProofKey = "proof";
constexpr std::array<std::string_view, 3> kProofFields{"flow_id", "account_xid", "signature"};
constexpr std::string_view kProofExpectation = "struct Proof";

std::string proof_fields_text() {
  std::string text = "one of ";
  for (std::size_t i = 0; i < kProofFields.size(); ++i) {
    text += i ? ", `" : "`";
    text += kProofFields[i];
    text += '`';
  }
  return text;
}

shell::Unexpected<shell::Error> proof_refusal(const shell::CommandCall& call,
                                              const std::string& text) {
  return shell::fail_with(shell::argument_error(call, kProofKey, text));
}

// The body's "proof" member for writing, added as null first when missing.
shell::Json& proof_member_slot(shell::Json& body) {
  if (body.is_null())
    body = shell::Json::object();
  if (!body.is_object()) {
    std::fputs("the staff request body is not an object\n", stderr);
    std::abort();
  }
  return body["proof"];
}

bool is_valid_proof(const Proof& proof, const std::string& flow_id) {
  return proof.flow_id == flow_id && proof.account_xid.size() >= 10 &&
         proof.account_xid.size() <= 80 && is_url_safe_base64(proof.account_xid) &&
         proof.signature.size() == 86 && is_url_safe_base64(proof.signature);
}

std::shared_ptr<Handoff> handoff_state(shell::App& app) {
  auto handoff = app.get_shared_state<Handoff>();
  if (!handoff) {
    // The setup hook registers the state before the page can exist.
    std::fputs("the staff sign-in handoff state is not registered\n", stderr);
    std::abort();
  }
  return handoff;
}

// What the answer has come to so far; touched only on the transport's thread until it ends.
struct Exchange {
  shell::CommandCall call;
  bool refused_status = false;
  bool too_large = false;
  std::string body;
};

void finish(Exchange& exchange, StaffTransferEnd end) {
  const shell::Reply& reply = exchange.call.reply;
  if (exchange.refused_status)
    return reply.reject(kRefused);
  if (exchange.too_large)
    return reply.reject(kInvalidResponse);
  switch (end) {
    case StaffTransferEnd::NotStarted:  // the client for this request could not be built
      return reply.reject(kApprovalUnavailable);
    case StaffTransferEnd::FailedBeforeHead:
      return reply.reject(kUnreachable);
    case StaffTransferEnd::FailedInBody:
    case StaffTransferEnd::Stopped:
      return reply.reject(kUnreadable);
    case StaffTransferEnd::Complete:
      break;
  }
  if (!is_main_app_webview(exchange.call.webview))
    return reply.reject(kNavigatedAway);
  // One JSON value, white space around it allowed, nothing else; an empty body is none.
  auto value = shell::parse_json_text(exchange.body);
  if (!value)
    return reply.reject(kInvalidResponse);
  reply.resolve(std::move(*value));
}

}  // namespace

shell::Result<std::optional<Proof>> read_proof_argument(const shell::CommandCall& call) {
  auto value = shell::read_optional_json_argument(call, kProofKey);
  if (!value)
    return shell::fail_with(value.error());
  if (!*value)
    return std::optional<Proof>();
  const shell::Json& json = **value;
  std::array<std::optional<std::string>, 3> fields;

  if (json.is_object()) {
    for (const auto& [name, member] : json.items()) {
      std::size_t index = 0;
      while (index < kProofFields.size() && kProofFields[index] != name)
        ++index;
      if (index == kProofFields.size()) {
        return proof_refusal(call, "unknown field `" + name + "`, expected " + proof_fields_text());
      }
      if (!member.is_string())
        return proof_refusal(call, shell::invalid_type_text(member, "a string"));
      fields[index] = member.get<std::string>();
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!fields[i])
        return proof_refusal(call, "missing field `" + std::string(kProofFields[i]) + "`");
    }
  } else if (json.is_array()) {
    for (std::size_t i = 0; i < json.size() && i < fields.size(); ++i) {
      if (!json[i].is_string())
        return proof_refusal(call, shell::invalid_type_text(json[i], "a string"));
      fields[i] = json[i].get<std::string>();
    }
    if (json.size() < fields.size()) {
      return proof_refusal(call, "invalid length " + std::to_string(json.size()) + ", expected " +
                                     std::string(kProofExpectation) + " with 3 elements");
    }
    if (json.size() > fields.size()) {
      return proof_refusal(call, "invalid length " + std::to_string(json.size()) +
                                     ", expected fewer elements in array");
    }
  } else {
    return proof_refusal(call, shell::invalid_type_text(json, kProofExpectation));
  }
  return std::optional<Proof>(
      Proof{std::move(*fields[0]), std::move(*fields[1]), std::move(*fields[2])});
}

shell::Result<std::string> staff_origin(std::string_view text) {
  // Checked on every call, in this order; nothing is cached.
  auto url = shell::parse_url(text);
  if (!url || shell::url_origin(*url).serialize() != text || !url->username.empty() ||
      !url->password.empty() || url->scheme != "https") {
    return shell::fail(std::string(kInvalidStaffOrigin));
  }
  return std::string(text);
}

std::string staff_request_url(std::string_view origin, std::string_view action) {
  return std::string(origin) + std::string(kStaffPathPrefix) + std::string(action);
}

void staff_login(shell::CommandCall call, StaffTransport transport,
                 std::string_view staff_origin_text) {
  // The arguments, in order; the first refusal is the answer.
  auto word = shell::read_word_argument(call, "operation", kStaffLoginOperations);
  if (!word)
    return call.reply.reject(word.error().message);
  const auto operation = static_cast<StaffLoginOperation>(*word);
  auto flow_id_argument = shell::read_optional_text_argument(call, "flowId");
  if (!flow_id_argument)
    return call.reply.reject(flow_id_argument.error().message);
  auto proof = read_proof_argument(call);
  if (!proof)
    return call.reply.reject(proof.error().message);

  if (!is_main_app_webview(call.webview))
    return call.reply.reject(kUnavailableForPage);

  // The handoff, under its lock only for these in-memory decisions and the copy.
  std::optional<StaffHandoff> copy;
  {
    auto handoff = handoff_state(*call.app);
    auto lock = handoff->slot.lock();
    if (!lock)
      return call.reply.reject(kApprovalUnavailable);
    std::optional<StaffHandoff>& pending = **lock;
    if (!pending)
      return call.reply.resolve(nullptr);
    if (!is_handoff_fresh(pending->created_at, handoff->now())) {
      pending.reset();
      return call.reply.resolve(nullptr);
    }
    copy = *pending;
    if (operation == StaffLoginOperation::Pending)
      return call.reply.resolve(shell::Json{{"flow_id", copy->flow_id}});
    if (!*flow_id_argument || **flow_id_argument != copy->flow_id)
      return call.reply.reject(kRequestChanged);
    if (operation == StaffLoginOperation::Dismiss) {
      pending.reset();
      return call.reply.resolve(nullptr);
    }
  }
  // From here on the stored handoff is never touched again, whatever the outcome.

  shell::Json body = {{"flow_id", copy->flow_id}, {"nonce", copy->nonce}};
  if (operation == StaffLoginOperation::Approve) {
    if (!*proof)
      return call.reply.reject(kApprovalRequired);
    if (!is_valid_proof(**proof, copy->flow_id))
      return call.reply.reject(kInvalidApproval);
    proof_member_slot(body) = {{"flow_id", (*proof)->flow_id},
                               {"account_xid", (*proof)->account_xid},
                               {"signature", (*proof)->signature}};
  }
  const std::string_view action = kStaffLoginOperations[*word];

  auto origin = staff_origin(staff_origin_text);
  if (!origin)
    return call.reply.reject(origin.error().message);

  // Members come out in byte order of their names, without white space.
  StaffRequest request{staff_request_url(*origin, action), *origin, body.dump()};
  auto exchange = std::make_shared<Exchange>();
  exchange->call = std::move(call);
  StaffResponseHandlers handlers;
  handlers.on_status = [exchange](int status) {
    if (status >= 200 && status <= 299)
      return true;
    exchange->refused_status = true;  // the body is not read
    return false;
  };
  handlers.on_chunk = [exchange](std::string_view chunk) {
    if (chunk.empty())
      return true;
    if (exchange->body.size() + chunk.size() > APPROVAL_RESPONSE_LIMIT) {
      exchange->too_large = true;  // never held whole: reading stops here
      return false;
    }
    exchange->body.append(chunk);
    return true;
  };
  handlers.on_end = [exchange](StaffTransferEnd end) {
    // The caller check and the parse run on the runtime, off the transport's thread.
    shell::App& app = *exchange->call.app;
    app.runtime().spawn([exchange, end] { finish(*exchange, end); });
  };
  transport(std::move(request), std::move(handlers));
}

}  // namespace vorn
