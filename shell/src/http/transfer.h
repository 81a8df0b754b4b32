// One exchange of the HTTP client: its easy handle, its callbacks and how it ended.
#pragma once

#include <curl/curl.h>

#include "shell/http.h"

namespace shell::http {

class Transfer {
 public:
  Transfer(Request request, Handlers handlers);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // The easy handle, set up for the request; null when it could not be set up.
  CURL* handle() const { return easy_; }

  // Reports the end to the caller, once: `result` is libcurl's for the whole transfer.
  void finish(CURLcode result);
  // Reports that the request never started: it could not be set up or handed to libcurl.
  void finish_unstarted();

 private:
  static std::size_t take_header_line(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t take_body(char* data, std::size_t size, std::size_t count, void* self);
  bool set_up();
  bool end_of_head();
  void report(Outcome outcome);

  Request request_;
  Handlers handlers_;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  Head head_;
  bool head_done_ = false;
  bool stopped_ = false;
  bool finished_ = false;
};

}  // namespace shell::http
