#include "transfer.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <string_view>

#include "trust_store.h"

namespace shell::http {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::string_view trim_blanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && blank(s.back()))
    s.remove_suffix(1);
  return s;
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const Header& h) { return same_name(h.name, name); });
}

}  // namespace

std::optional<std::string_view> Head::header(std::string_view name) const {
  for (const auto& field : headers) {
    if (same_name(field.name, name))
      return field.value;
  }
  return std::nullopt;
}

Transfer::Transfer(Request request, Handlers handlers, TrustStore& trust)
    : request_(std::move(request)), handlers_(std::move(handlers)) {
  if (request_.time_limit.count() > 0)
    deadline_ = Clock::now() + request_.time_limit;
  easy_ = curl_easy_init();
  if (easy_ != nullptr && !set_up(trust)) {
    curl_easy_cleanup(easy_);
    easy_ = nullptr;
  }
}

Transfer::~Transfer() {
  if (easy_ != nullptr)
    curl_easy_cleanup(easy_);
  curl_slist_free_all(header_list_);
}

bool Transfer::set_up(TrustStore& trust) {
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy_, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, request_.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_NOSIGNAL, 1L);
  // Each request has a connection of its own: nothing is shared with another request.
  set(CURLOPT_FRESH_CONNECT, 1L);
  set(CURLOPT_FORBID_REUSE, 1L);
  // The system's trust store comes from the client's one parsed copy instead of libcurl parsing
  // the bundle for each connection (see trust_store.h). libcurl's own cache of a store stays off:
  // it would put back, after the callback, the store it kept from its first connection, and keep
  // it for a day whatever became of the bundle.
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
  set(CURLOPT_SSL_CTX_FUNCTION, &Transfer::use_trust_store);
  set(CURLOPT_SSL_CTX_DATA, &trust);
  // Through a proxy, the reply to the tunnel's CONNECT is not the server's answer: the header
  // callback must see only the latter.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The time limit is the client's to keep (it counts from start(), not from when libcurl takes
  // the transfer up): see Client.
  if (request_.ignore_content_length)
    set(CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  if (request_.follow_redirects) {
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_MAXREDIRS, 10L);
  }
  if (request_.method == "POST") {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    set(CURLOPT_POSTFIELDS, request_.body.data());
  } else if (request_.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    return false;
  }

  for (const auto& field : request_.headers) {
    // "Name;" is libcurl's way to send a field with an empty value.
    std::string line = field.value.empty() ? field.name + ";" : field.name + ": " + field.value;
    auto* grown = curl_slist_append(header_list_, line.c_str());
    if (grown == nullptr)
      return false;
    header_list_ = grown;
  }
  // Fields libcurl would add by itself, removed unless the caller gave them: a form content type
  // for a POST body, and "Expect: 100-continue" for a large one.
  for (const char* name : {"Content-Type", "Expect"}) {
    if (!has_header(request_.headers, name)) {
      auto* grown = curl_slist_append(header_list_, (std::string(name) + ":").c_str());
      if (grown == nullptr)
        return false;
      header_list_ = grown;
    }
  }
  set(CURLOPT_HTTPHEADER, header_list_);

  set(CURLOPT_HEADERFUNCTION, &Transfer::take_header_line);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &Transfer::take_body);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_PRIVATE, this);
  return ok;
}

CURLcode Transfer::use_trust_store(CURL*, void* ssl_context, void* trust) {
  X509_STORE* store = static_cast<TrustStore*>(trust)->current();
  if (store == nullptr)
    return CURLE_OUT_OF_MEMORY;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), store);
  return CURLE_OK;
}

std::size_t Transfer::take_header_line(char* data, std::size_t size, std::size_t count,
                                       void* self) {
  auto& transfer = *static_cast<Transfer*>(self);
  std::string_view line(data, size * count);
  if (trim_blanks(line).empty())
    return transfer.end_of_head() ? line.size() : 0;
  if (line.starts_with("HTTP/")) {
    transfer.head_.headers.clear();  // a new response: an interim one or a redirect hop ended
  } else if (line.front() == ' ' || line.front() == '\t') {
    if (!transfer.head_.headers.empty()) {  // an obsolete folded continuation
      auto& value = transfer.head_.headers.back().value;
      value += ' ';
      value += trim_blanks(line);
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    transfer.head_.headers.push_back(
        {std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
  }
  return line.size();
}

// The blank line after the header fields. It ends the head unless this response was an interim
// one (1xx) or a redirect that libcurl is about to follow.
bool Transfer::end_of_head() {
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200)
    return true;
  if (request_.follow_redirects && status >= 300 && status < 400 && head_.header("location"))
    return true;
  head_.status = static_cast<int>(status);
  head_done_ = true;
  if (handlers_.on_head && !handlers_.on_head(head_)) {
    stopped_ = true;
    return false;
  }
  return true;
}

std::size_t Transfer::take_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto& transfer = *static_cast<Transfer*>(self);
  std::string_view chunk(data, size * count);
  if (chunk.empty() || !transfer.handlers_.on_chunk)
    return chunk.size();
  if (!transfer.handlers_.on_chunk(chunk)) {
    transfer.stopped_ = true;
    return 0;
  }
  return chunk.size();
}

void Transfer::finish(CURLcode result) {
  Outcome outcome = Outcome::complete;
  if (stopped_)
    outcome = Outcome::stopped;
  else if (result != CURLE_OK || !head_done_)
    outcome = head_done_ ? Outcome::failed_in_body : Outcome::failed_before_head;
  report(outcome);
}

void Transfer::finish_unstarted() {
  report(Outcome::not_started);
}

void Transfer::report(Outcome outcome) {
  if (finished_)
    return;
  finished_ = true;
  if (handlers_.on_end)
    handlers_.on_end(outcome);
}

}  // namespace shell::http
