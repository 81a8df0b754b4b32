// Floods the shell's HTTP client with concurrent exchanges against a local HTTPS server that
// answers at once, and reports what each flood cost: wall time from the first start to the last
// end, CPU of the client's thread and of the whole process, how many exchanges reached the
// server and how they ended, the longest time a call took to settle, and resident memory before,
// at the peak, right after and some seconds after the flood.
//
//   http_flood_bench --url https://HOST:PORT/path --listen ADDRESS:PORT --cert FILE --key FILE
//                    [--counts 200,2000] [--settle SECONDS] [--limit SECONDS]
//
// The server runs in a child process forked before any thread exists (so the figures are the
// client's alone): a few threads, each accepting a connection, completing the handshake, reading
// one request and answering "{}". HOST must resolve to ADDRESS and the server's certificate must
// chain to the system's trust store (bench/http_flood.py arranges both in a private mount
// namespace). One JSON object per flood is printed on standard output.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/http.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string url;
  std::string listen_address;
  int listen_port = 0;
  std::string cert;
  std::string key;
  std::vector<int> counts{200, 2000};
  int settle_seconds = 5;
  int limit_seconds = 15;
};

// Counted by the server process, read by the client: lives in memory both share.
struct ServerTally {
  std::atomic<long> requests{0};
  std::atomic<long> failed_handshakes{0};
};

bool read_request(SSL* ssl) {
  std::string received;
  char buffer[4096];
  std::size_t head_end = std::string::npos;
  std::size_t body_length = 0;
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = received.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::string head = received.substr(0, head_end);
        for (auto& c : head)
          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (auto at = head.find("content-length:"); at != std::string::npos)
          body_length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
      }
    }
    if (head_end != std::string::npos && received.size() >= head_end + 4 + body_length)
      return true;
    int got = SSL_read(ssl, buffer, sizeof buffer);
    if (got <= 0)
      return false;
    received.append(buffer, static_cast<std::size_t>(got));
  }
}

void serve_connections(int listener, SSL_CTX* context, ServerTally* tally) {
  static constexpr char kAnswer[] =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\n{}";
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0)
      continue;
    timeval wait{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      ++tally->failed_handshakes;
    } else if (read_request(ssl)) {
      ++tally->requests;
      SSL_write(ssl, kAnswer, sizeof kAnswer - 1);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(fd);
    ERR_clear_error();
  }
}

[[noreturn]] void run_server(const Options& options, ServerTally* tally, int ready_pipe) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(context, options.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, options.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    std::fprintf(stderr, "server: cannot load the certificate or key\n");
    _exit(1);
  }
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(options.listen_port));
  inet_pton(AF_INET, options.listen_address.c_str(), &address.sin_addr);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 4096) != 0) {
    std::perror("server: bind/listen");
    _exit(1);
  }
  std::vector<std::thread> workers;
  for (int i = 0; i < 16; ++i)
    workers.emplace_back(serve_connections, listener, context, tally);
  char ready = 1;
  (void)!write(ready_pipe, &ready, 1);
  for (auto& worker : workers)
    worker.join();
  _exit(0);
}

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(prefix, 0) == 0)
      return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

std::set<long> thread_ids() {
  std::set<long> ids;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] != '.')
        ids.insert(std::atol(entry->d_name));
    }
    closedir(tasks);
  }
  return ids;
}

// Time a thread has spent on a CPU, in seconds (the scheduler's own count, in nanoseconds).
double thread_cpu_seconds(long tid) {
  std::ifstream schedstat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  double nanoseconds = 0;
  schedstat >> nanoseconds;
  return nanoseconds / 1e9;
}

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double since(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

struct Flood {
  std::mutex mutex;
  std::condition_variable all_ended;
  int ended = 0;
  int complete = 0;
  int answered_200 = 0;
  int failed_before_head = 0;
  int other_end = 0;
  double longest_call = 0;
  Clock::time_point last_end;
};

void run_flood(shell::http::Client& client, long client_tid, const Options& options, int count,
               ServerTally* tally) {
  const std::string body =
      R"({"flow_id":")" + std::string(43, 'F') + R"(","nonce":")" + std::string(43, 'N') + R"("})";
  Flood flood;
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak below is this flood's
  const long resident_before = status_kib("VmRSS");
  const double process_cpu_before = process_cpu_seconds();
  const double client_cpu_before = thread_cpu_seconds(client_tid);
  const long served_before = tally->requests.load();
  const auto started = Clock::now();
  for (int i = 0; i < count; ++i) {
    shell::http::Request request;
    request.method = "POST";
    request.url = options.url;
    request.headers = {{"origin", "https://bench.vorn.test"}, {"content-type", "application/json"}};
    request.body = body;
    request.time_limit = std::chrono::seconds(options.limit_seconds);
    const auto call_started = Clock::now();
    auto answered_ok = std::make_shared<bool>(false);
    client.start(std::move(request),
                 {.on_head =
                      [answered_ok](const shell::http::Head& head) {
                        *answered_ok = head.status == 200;
                        return true;
                      },
                  .on_chunk = [](std::string_view) { return true; },
                  .on_end =
                      [&flood, call_started, answered_ok](shell::http::Outcome outcome) {
                        const auto now = Clock::now();
                        std::lock_guard lock(flood.mutex);
                        ++flood.ended;
                        if (outcome == shell::http::Outcome::complete)
                          ++flood.complete;
                        else if (outcome == shell::http::Outcome::failed_before_head)
                          ++flood.failed_before_head;
                        else
                          ++flood.other_end;
                        flood.answered_200 += *answered_ok ? 1 : 0;
                        flood.longest_call = std::max(flood.longest_call, since(call_started, now));
                        flood.last_end = now;
                        flood.all_ended.notify_all();
                      }});
  }
  {
    std::unique_lock lock(flood.mutex);
    flood.all_ended.wait(lock, [&] { return flood.ended == count; });
  }
  const long resident_after = status_kib("VmRSS");
  const long resident_peak = status_kib("VmHWM");
  const double client_cpu = thread_cpu_seconds(client_tid) - client_cpu_before;
  const double process_cpu = process_cpu_seconds() - process_cpu_before;
  std::this_thread::sleep_for(std::chrono::seconds(options.settle_seconds));
  const long resident_settled = status_kib("VmRSS");

  std::lock_guard lock(flood.mutex);
  std::printf(
      "{\"count\":%d,\"wall_s\":%.3f,\"longest_call_s\":%.3f,\"complete\":%d,\"answered_200\":%d,"
      "\"failed_before_head\":%d,\"other_end\":%d,\"reached_server\":%ld,"
      "\"client_thread_cpu_s\":%.3f,\"client_thread_cpu_ms_per_exchange\":%.3f,"
      "\"process_cpu_s\":%.3f,\"rss_before_mib\":%.1f,\"rss_peak_mib\":%.1f,"
      "\"rss_after_mib\":%.1f,\"rss_after_settle_mib\":%.1f,\"settle_s\":%d}\n",
      count, since(started, flood.last_end), flood.longest_call, flood.complete, flood.answered_200,
      flood.failed_before_head, flood.other_end, tally->requests.load() - served_before, client_cpu,
      client_cpu * 1000 / count, process_cpu, resident_before / 1024.0, resident_peak / 1024.0,
      resident_after / 1024.0, resident_settled / 1024.0, options.settle_seconds);
  std::fflush(stdout);
}

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--url") {
      options.url = value;
    } else if (name == "--listen") {
      auto colon = value.rfind(':');
      if (colon == std::string::npos)
        return false;
      options.listen_address = value.substr(0, colon);
      options.listen_port = std::atoi(value.c_str() + colon + 1);
    } else if (name == "--cert") {
      options.cert = value;
    } else if (name == "--key") {
      options.key = value;
    } else if (name == "--counts") {
      options.counts.clear();
      std::stringstream list(value);
      for (std::string item; std::getline(list, item, ',');)
        options.counts.push_back(std::atoi(item.c_str()));
    } else if (name == "--settle") {
      options.settle_seconds = std::atoi(value.c_str());
    } else if (name == "--limit") {
      options.limit_seconds = std::atoi(value.c_str());
    } else {
      return false;
    }
  }
  return (argc % 2) == 1 && !options.url.empty() && options.listen_port > 0 &&
         !options.cert.empty() && !options.key.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s --url URL --listen ADDRESS:PORT --cert FILE --key FILE "
                 "[--counts 200,2000] [--settle SECONDS] [--limit SECONDS]\n",
                 argv[0]);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  // Shared with the server process, which is forked while this one has a single thread.
  void* shared =
      mmap(nullptr, sizeof(ServerTally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  auto* tally = new (shared) ServerTally;
  int ready[2];
  if (pipe(ready) != 0)
    return 1;
  const pid_t server = fork();
  if (server == 0)
    run_server(options, tally, ready[1]);
  char byte = 0;
  if (read(ready[0], &byte, 1) != 1) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }

  const auto threads_before = thread_ids();
  shell::http::Client client;
  long client_tid = 0;
  for (long tid : thread_ids()) {
    if (!threads_before.contains(tid))
      client_tid = tid;
  }
  for (int count : options.counts)
    run_flood(client, client_tid, options, count, tally);

  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  return 0;
}
