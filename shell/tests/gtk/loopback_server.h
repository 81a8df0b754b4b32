// A small HTTP server on 127.0.0.1 for test pages: fixed bodies by path, one thread per
// connection, every response closes its connection.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shell::gtk::testing {

class LoopbackServer {
 public:
  LoopbackServer();  // listens on an unused port at once
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:<port>"
  const std::string& origin() const { return origin_; }
  void serve(const std::string& path, std::string html);

 private:
  void accept_loop();
  void answer(int client);

  int listener_ = -1;
  std::string origin_;
  std::mutex mutex_;
  std::map<std::string, std::string> pages_;
  std::vector<int> clients_;
  std::vector<std::thread> workers_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
};

}  // namespace shell::gtk::testing
