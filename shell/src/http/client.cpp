// The client's thread drives every exchange through one libcurl multi handle, so a request that
// waits on a slow server holds no thread of the caller.
#include <curl/curl.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/http.h"
#include "transfer.h"

namespace shell::http {

struct Client::Engine {
  CURLM* multi = nullptr;
  std::mutex mutex;
  std::vector<std::unique_ptr<Transfer>> incoming;
  bool stopping = false;
  std::map<CURL*, std::unique_ptr<Transfer>> running;  // touched by the client's thread only
  std::thread thread;

  Engine() {
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi = curl_multi_init();
    thread = std::thread([this] { run(); });
  }

  ~Engine() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    curl_multi_wakeup(multi);
    thread.join();
    curl_multi_cleanup(multi);
  }

  void submit(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex);
      incoming.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi);
  }

  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> arrived;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        arrived.swap(incoming);
        stop = stopping;
      }
      for (auto& transfer : arrived)
        add(std::move(transfer));
      if (stop)
        break;
      int still_running = 0;
      curl_multi_perform(multi, &still_running);
      collect_finished();
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (auto& [handle, transfer] : running) {
      curl_multi_remove_handle(multi, handle);
      transfer->finish(CURLE_ABORTED_BY_CALLBACK);
    }
    running.clear();
  }

  void add(std::unique_ptr<Transfer> transfer) {
    CURL* handle = transfer->handle();
    if (handle == nullptr || curl_multi_add_handle(multi, handle) != CURLM_OK) {
      transfer->finish_unstarted();
      return;
    }
    running.emplace(handle, std::move(transfer));
  }

  void collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE)
        continue;
      auto found = running.find(message->easy_handle);
      if (found == running.end())
        continue;
      CURLcode result = message->data.result;
      auto transfer = std::move(found->second);
      running.erase(found);
      curl_multi_remove_handle(multi, transfer->handle());
      transfer->finish(result);
    }
  }
};

Client::Client() : engine_(std::make_unique<Engine>()) {}
Client::~Client() = default;

void Client::start(Request request, Handlers handlers) {
  engine_->submit(std::make_unique<Transfer>(std::move(request), std::move(handlers)));
}

Client& shared_client() {
  // Never destroyed: requests may still be under way while the process ends, and their handlers
  // must not run against a program that is being torn down.
  static Client* const client = std::make_unique<Client>().release();
  return *client;
}

}  // namespace shell::http
