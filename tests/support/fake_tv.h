#pragma once
// A fake Roku TV: a real HTTP/1.1 server on loopback with an ephemeral port,
// answering each method and path with a scripted reply and keeping the exact
// bytes of every request. One thread per connection; every method is
// thread-safe. The connection is closed after each answer, as a TV does.
//
//   FakeTv tv;
//   tv.on("GET", "/query/device-info", Reply::ok(read_fixture("rokuecp__device-info-3500x.xml")));
//   tv.on("POST", "/keypress/*", Reply::http(403));
//   ... http_exchange(tv.address(), ...) ...
//   EXPECT_TRUE(tv.wait_for("POST", "/keypress/Home", 1));
//
// Unscripted routes: POST answers 200 with an empty body, anything else 404.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_time.h"

namespace lorvey::test {

// The bytes of LORVEY_FIXTURES_DIR/ecp/<name>; throws std::runtime_error
// when the file cannot be read.
std::string read_fixture(std::string_view name);

// One scripted answer.
struct Reply {
  enum class Kind {
    Http,   // status line, headers, Content-Length (unless given), body
    Raw,    // `body` written verbatim, nothing added
    Close,  // closes without answering (the client reads an empty reply)
    Reset,  // closes with SO_LINGER 0, so the client sees a reset
  };

  Kind kind = Kind::Http;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};    // waited before answering (or closing)
  std::chrono::milliseconds trickle{0};  // when set, one byte of the answer per interval

  static Reply ok(std::string body = {});
  static Reply http(int status, std::string body = {});
  static Reply raw(std::string bytes);
  static Reply close();
  static Reply reset();

  // Copies with one more header, with a delay, or sent one byte every `interval`
  // (the first byte at once, after any delay).
  Reply with_header(std::string name, std::string value) const;
  Reply after(std::chrono::milliseconds wait) const;
  Reply trickled(std::chrono::milliseconds interval) const;
};

// A request as it arrived.
struct Request {
  std::string method;
  std::string path;  // the request target, query included
  std::string raw;   // head (and Content-Length body) byte for byte
  std::string body;
  std::chrono::steady_clock::time_point at;  // when its last byte arrived
};

class FakeTv {
 public:
  // Listens on 127.0.0.1 ("::1" also works when the host has it; then
  // address() is "[::1]:PORT"). Throws std::runtime_error if it cannot listen.
  explicit FakeTv(std::string bind_ip = "127.0.0.1");
  ~FakeTv();
  FakeTv(const FakeTv&) = delete;
  FakeTv& operator=(const FakeTv&) = delete;

  std::string address() const;  // "127.0.0.1:PORT"
  std::uint16_t port() const { return port_; }

  // Scripts a route. A trailing '*' in `path` matches any suffix; an exact
  // route wins over a pattern, a longer pattern over a shorter one. With a
  // sequence each request takes the next reply and the last one repeats.
  // Scripting a route again restarts it.
  void on(std::string method, std::string path, Reply reply);
  void on(std::string method, std::string path, std::vector<Reply> replies);
  // A route answered by `handler`, called on the request's own thread and
  // outside every lock of the fake TV, so it may keep state or wait.
  using Handler = std::function<Reply(const Request&)>;
  void on(std::string method, std::string path, Handler handler);
  // 200 with the fixture file as body (Content-Type text/xml).
  void serve_fixture(std::string method, std::string path, std::string_view name);
  void clear_routes();

  // While on, every connection is reset as soon as it is accepted, before
  // a byte is read.
  void reset_on_accept(bool on);

  // Closes the listening socket, so connections are refused; requests in
  // flight still finish. start_listening binds the same port again and
  // returns false if that fails.
  void stop_listening();
  bool start_listening();

  std::vector<Request> requests() const;
  std::size_t request_count() const;
  std::size_t connection_count() const;  // accepted connections, answered or not
  // Requests matching method and path (same '*' rule as the routes).
  std::size_t count(std::string_view method, std::string_view path) const;

  // Wait until the condition holds or the time is up; true if it holds.
  static constexpr std::chrono::milliseconds WAIT{5000};
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = scaled(WAIT)) const;
  bool wait_for(std::string_view method, std::string_view path, std::size_t n,
                std::chrono::milliseconds timeout = scaled(WAIT)) const;
  bool wait_until(const std::function<bool(const std::vector<Request>&)>& pred,
                  std::chrono::milliseconds timeout = scaled(WAIT)) const;

 private:
  struct Route {
    std::vector<Reply> replies;
    std::size_t next = 0;
    Handler handler;  // when set, answers instead of the replies
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  bool listen_on(std::uint16_t port);
  void accept_loop(int listen_fd, int wake_fd);
  void serve(int fd);
  Reply pick_reply(const Request& request);
  void reap_workers(bool all);
  // Waits `time`; false when the fake TV is being destroyed meanwhile.
  bool pause(std::chrono::milliseconds time);

  std::string bind_ip_;
  std::uint16_t port_ = 0;
  int stop_fd_ = -1;  // eventfd: signalled once, at destruction

  std::mutex listen_mutex_;  // guards the listener and its thread
  int listen_fd_ = -1;
  int accept_wake_fd_ = -1;
  std::thread accept_thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool reset_on_accept_ = false;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::vector<Request> log_;
  std::size_t connections_ = 0;

  std::mutex workers_mutex_;
  std::vector<Worker> workers_;
};

}  // namespace lorvey::test
