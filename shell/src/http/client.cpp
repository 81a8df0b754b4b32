// The client's thread drives every exchange through one libcurl multi handle, so a request that
// waits on a slow server holds no thread of the caller.
//
// The thread sleeps in epoll until a socket of some transfer is ready, libcurl's own timer runs
// out, a time limit runs out or a new request arrives; then it hands libcurl only the socket that
// is ready (curl_multi_socket_action), so the work per wake-up does not grow with the number of
// transfers under way. Ready sockets are served before time limits are judged, so an answer that
// has arrived is read before its request can be ended for lateness.
//
// The time limits are the client's own, counted from start(): libcurl would count from when it
// takes the transfer up, later whenever the thread is busy, and would judge its limit before
// reading what has arrived.
//
// Exchanges beyond what the descriptor limit leaves room for (exchange_room.h) wait their turn
// in order of arrival, under their time limits all the same; the limit is read again whenever
// one could be started, since another process may change it. One whose turn comes with less than
// a tenth of its time left ends then, unsent, as if its time had run out: a connection and its
// TLS handshake alone may take that long, and behind a server that holds every request, a queue
// of such latecomers would open a connection each, to drop it a moment later, while the ones
// behind them, with their time still ahead, wait for that churn to pass.
//
// The thread's own descriptors (its epoll set and wake-up) are made when the client first runs,
// and again at the next request should the process have had none left for them then.
//
// Each connection holds some tens of kilobytes while it lasts (libcurl's buffers, an OpenSSL
// context and session of its own). After a burst of many at once, that memory is free but stays
// with the allocator's arena of this thread, which gives back only what lies at the very end of
// its heap; so once the client is idle again, the free pages are handed back to the system.
#include <curl/curl.h>
#include <malloc.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "exchange_room.h"
#include "shell/http.h"
#include "transfer.h"
#include "trust_store.h"

namespace shell::http {
namespace {

using Clock = Transfer::Clock;

// How many transfers at once make a burst whose memory is given back once they are all over.
constexpr std::size_t kBurst = 32;

// A waiting exchange is started only while at least this share of its time limit is left.
constexpr int kShareLeftToStart = 10;  // a tenth

bool too_late_to_start(const Transfer& transfer, Clock::time_point now) {
  const auto deadline = transfer.deadline();
  return deadline && *deadline - now < transfer.time_limit() / kShareLeftToStart;
}

// libcurl's compiled-in trust store locations (Debian: the bundle file and the hashed directory).
TrustStore system_trust_store() {
  std::string bundle;
  std::string directory;
  if (CURL* probe = curl_easy_init()) {
    char* path = nullptr;
    if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr)
      bundle = path;
    path = nullptr;
    if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &path) == CURLE_OK && path != nullptr)
      directory = path;
    curl_easy_cleanup(probe);
  }
  return TrustStore(std::move(bundle), std::move(directory));
}

}  // namespace

struct Client::Engine {
  // libcurl's process-wide set-up, done once, before the client's first call into libcurl.
  struct CurlGlobal {
    CurlGlobal() {
      static std::once_flag done;
      std::call_once(done, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }
  };
  CurlGlobal curl_global;
  TrustStore trust;

  std::mutex mutex;
  std::vector<std::unique_ptr<Transfer>> incoming;
  bool stopping = false;
  // Made under `mutex` before the thread starts, and left alone while it runs.
  CURLM* multi = nullptr;
  int poller = -1;  // epoll: the transfers' sockets and `wake`
  int wake = -1;    // eventfd: new requests, or the end
  std::thread thread;

  // Touched by the client's thread only.
  std::deque<std::unique_ptr<Transfer>> waiting;  // oldest first, not yet handed to libcurl
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> running;
  std::set<std::pair<Clock::time_point, Transfer*>> deadlines;  // waiting and running alike
  std::optional<Clock::time_point> curl_timer;  // when libcurl wants to be called again
  std::size_t most_at_once = 0;                 // since memory was last given back

  Engine() : trust(system_trust_store()) {
    std::lock_guard lock(mutex);
    start_thread();
  }

  ~Engine() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    if (thread.joinable()) {
      signal_wake();
      thread.join();
    }
    close_descriptors();
  }

  // Starts the client's thread unless it runs already; false when the process has no
  // descriptor left for the thread's own.
  bool start_thread() {
    if (thread.joinable())
      return true;
    multi = curl_multi_init();
    poller = epoll_create1(EPOLL_CLOEXEC);
    wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake;
    if (multi == nullptr || poller < 0 || wake < 0 ||
        epoll_ctl(poller, EPOLL_CTL_ADD, wake, &event) != 0) {
      close_descriptors();
      return false;
    }
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Engine::watch_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Engine::set_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    thread = std::thread([this] { run(); });
    return true;
  }

  void close_descriptors() {
    if (multi != nullptr)
      curl_multi_cleanup(multi);
    if (wake >= 0)
      close(wake);
    if (poller >= 0)
      close(poller);
    multi = nullptr;
    wake = poller = -1;
  }

  void submit(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex);
      if (!start_thread()) {
        // No thread to carry it: it ends here, on the caller's thread.
        transfer->finish_unstarted();
        return;
      }
      incoming.push_back(std::move(transfer));
    }
    signal_wake();
  }

  void signal_wake() const {
    const std::uint64_t one = 1;
    (void)!write(wake, &one, sizeof one);
  }

  // libcurl's wish for what to wait for on one socket.
  static int watch_socket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    const int poller = static_cast<Engine*>(self)->poller;
    if (what == CURL_POLL_REMOVE) {
      epoll_ctl(poller, EPOLL_CTL_DEL, socket, nullptr);
      return 0;
    }
    epoll_event event{};
    event.events =
        ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    event.data.fd = socket;
    if (epoll_ctl(poller, EPOLL_CTL_MOD, socket, &event) != 0 && errno == ENOENT)
      epoll_ctl(poller, EPOLL_CTL_ADD, socket, &event);
    return 0;
  }

  static int set_timer(CURLM*, long timeout_ms, void* self) {
    auto& engine = *static_cast<Engine*>(self);
    if (timeout_ms < 0)
      engine.curl_timer.reset();
    else
      engine.curl_timer = Clock::now() + std::chrono::milliseconds(timeout_ms);
    return 0;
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
        enqueue(std::move(transfer));
      if (stop)
        break;

      admit_waiting();
      serve_ready(wait_ms());
      // What arrived while the thread was busy is read before any time limit is judged.
      if (any_late())
        serve_ready(0);
      collect_finished();
      end_late_transfers();
      if (running.empty() && waiting.empty() && most_at_once >= kBurst) {
        most_at_once = 0;
        malloc_trim(0);
      }
    }
    for (auto& [handle, transfer] : running) {
      curl_multi_remove_handle(multi, handle);
      transfer->finish(CURLE_ABORTED_BY_CALLBACK);
    }
    for (auto& transfer : waiting)
      transfer->finish(CURLE_ABORTED_BY_CALLBACK);
    running.clear();
    waiting.clear();
    deadlines.clear();
  }

  // Waits up to `timeout_ms` (-1: no end) for sockets, then hands libcurl each ready one, and
  // its timer when that has run out.
  void serve_ready(int timeout_ms) {
    std::array<epoll_event, 256> events;
    const int ready =
        epoll_wait(poller, events.data(), static_cast<int>(events.size()), timeout_ms);
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake) {
        std::uint64_t count = 0;
        (void)!read(wake, &count, sizeof count);
        continue;
      }
      int mask = 0;
      if (events[i].events & (EPOLLIN | EPOLLHUP))
        mask |= CURL_CSELECT_IN;
      if (events[i].events & EPOLLOUT)
        mask |= CURL_CSELECT_OUT;
      if (events[i].events & EPOLLERR)
        mask |= CURL_CSELECT_ERR;
      int still_running = 0;
      curl_multi_socket_action(multi, fd, mask, &still_running);
    }
    if (curl_timer && *curl_timer <= Clock::now()) {
      curl_timer.reset();
      int still_running = 0;
      curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &still_running);
    }
  }

  bool any_late() const { return !deadlines.empty() && deadlines.begin()->first <= Clock::now(); }

  // Until the next thing due: libcurl's timer or the nearest time limit; -1 is no end.
  int wait_ms() const {
    std::optional<Clock::time_point> due = curl_timer;
    if (!deadlines.empty() && (!due || deadlines.begin()->first < *due))
      due = deadlines.begin()->first;
    if (!due)
      return -1;
    const auto left = *due - Clock::now();
    if (left <= Clock::duration::zero())
      return 0;
    // Rounded up, so the thread does not wake just before the moment and spin.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 60'000));
  }

  // Its time limit runs from now on, whether it waits or not.
  void enqueue(std::unique_ptr<Transfer> transfer) {
    if (transfer->handle() == nullptr) {
      transfer->finish_unstarted();
      return;
    }
    if (auto deadline = transfer->deadline())
      deadlines.emplace(*deadline, transfer.get());
    waiting.push_back(std::move(transfer));
  }

  // Hands waiting exchanges to libcurl, oldest first, while the descriptor limit leaves room.
  void admit_waiting() {
    if (waiting.empty())
      return;
    const std::size_t room = exchanges_at_once_now();
    const auto now = Clock::now();
    while (!waiting.empty() && running.size() < room) {
      std::unique_ptr<Transfer> transfer = std::move(waiting.front());
      waiting.pop_front();
      const auto deadline = transfer->deadline();
      const bool late = too_late_to_start(*transfer, now);
      CURL* handle = transfer->handle();
      if (late || curl_multi_add_handle(multi, handle) != CURLM_OK) {
        if (deadline)
          deadlines.erase({*deadline, transfer.get()});
        if (late)
          transfer->finish(CURLE_OPERATION_TIMEDOUT);
        else
          transfer->finish_unstarted();
        continue;
      }
      running.emplace(handle, std::move(transfer));
      most_at_once = std::max(most_at_once, running.size());
    }
  }

  void collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE)
        continue;
      end(message->easy_handle, message->data.result);
    }
  }

  void end_late_transfers() {
    const auto now = Clock::now();
    bool ended_waiting = false;
    while (!deadlines.empty() && deadlines.begin()->first <= now) {
      Transfer* late = deadlines.begin()->second;
      deadlines.erase(deadlines.begin());
      if (running.contains(late->handle())) {
        end(late->handle(), CURLE_OPERATION_TIMEDOUT);
      } else {
        late->finish(CURLE_OPERATION_TIMEDOUT);  // its turn never came: nothing was sent
        ended_waiting = true;
      }
    }
    if (ended_waiting)
      std::erase_if(waiting, [](const auto& transfer) { return transfer->finished(); });
  }

  void end(CURL* handle, CURLcode result) {
    auto found = running.find(handle);
    if (found == running.end())
      return;
    auto transfer = std::move(found->second);
    running.erase(found);
    if (auto deadline = transfer->deadline())
      deadlines.erase({*deadline, transfer.get()});
    curl_multi_remove_handle(multi, handle);
    transfer->finish(result);
  }
};

Client::Client() : engine_(std::make_unique<Engine>()) {}
Client::~Client() = default;

void Client::start(Request request, Handlers handlers) {
  engine_->submit(
      std::make_unique<Transfer>(std::move(request), std::move(handlers), engine_->trust));
}

Client& shared_client() {
  // Never destroyed: requests may still be under way while the process ends, and their handlers
  // must not run against a program that is being torn down.
  static Client* const client = std::make_unique<Client>().release();
  return *client;
}

}  // namespace shell::http
