// One exchange of the HTTP client: its easy handle, its callbacks, its deadline and how it ended.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>

#include "shell/http.h"

namespace shell::http {

class TrustStore;

class Transfer {
 public:
  using Clock = std::chrono::steady_clock;

  // Sets the request up at once; the time limit counts from here. `trust` is the store each
  // of its connections verifies the server against (it must outlive the transfer).
  Transfer(Request request, Handlers handlers, TrustStore& trust);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // The easy handle, set up for the request; null when it could not be set up.
  CURL* handle() const { return easy_; }
  // When the time limit runs out, if the request has one.
  std::optional<Clock::time_point> deadline() const { return deadline_; }
  std::chrono::milliseconds time_limit() const { return request_.time_limit; }

  // Reports the end to the caller, once: `result` is libcurl's for the whole transfer.
  void finish(CURLcode result);
  // Reports that the request never started: it could not be set up or handed to libcurl.
  void finish_unstarted();
  // Whether the end has been reported.
  bool finished() const { return finished_; }

 private:
  static std::size_t take_header_line(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t take_body(char* data, std::size_t size, std::size_t count, void* self);
  static CURLcode use_trust_store(CURL* easy, void* ssl_context, void* trust);
  bool set_up(TrustStore& trust);
  bool end_of_head();
  void report(Outcome outcome);

  Request request_;
  Handlers handlers_;
  std::optional<Clock::time_point> deadline_;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  Head head_;
  bool head_done_ = false;
  bool stopped_ = false;
  bool finished_ = false;
};

}  // namespace shell::http
