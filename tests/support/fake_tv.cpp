/*
 * Runs a small scripted HTTP server for tests over real sockets. listen_on starts an accept
 * thread, which hands each connection it does not reset to a worker thread; the worker reads one
 * request, logs it, picks a reply from the routes, sends it and closes. Routes, log and flags are
 * shared under mutex_, and changed_ wakes both tests waiting on the log and workers pausing over a
 * reply. Separate eventfds break the blocking polls of the accept thread and of the workers.
 * Teardown joins the accept thread before the workers, because it is the one that adds them.
 */
#include "support/fake_tv.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

namespace lorvey::test {

namespace {

// Changes ASCII letters only, whatever the locale, which is enough to compare header names without
// regard to case.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

bool path_matches(std::string_view pattern, std::string_view path) {
  if (!pattern.empty() && pattern.back() == '*') {
    pattern.remove_suffix(1);
    return path.substr(0, pattern.size()) == pattern;
  }
  return pattern == path;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // could kill the whole test program. A send may also take only part of the bytes, hence the
    // loop.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away; nothing to tell anyone
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void close_with_reset(int fd) {
  // Linger on with a zero timeout makes close drop unsent data and send RST in place of the normal
  // FIN.
  const linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

std::string build_http(const Reply& reply) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason_phrase(reply.status));
  bool has_length = false;
  for (const auto& [name, value] : reply.headers) {
    // A scripted Content-Length in any letter case suppresses the computed one, so a test can
    // announce a length that differs from the body.
    has_length = has_length || lower(name) == "content-length";
    out += fmt::format("{}: {}\r\n", name, value);
  }
  if (!has_length) out += fmt::format("Content-Length: {}\r\n", reply.body.size());
  out += "\r\n";
  out += reply.body;
  return out;
}

// Content-Length of a request head, 0 when absent or unreadable.
std::size_t content_length(std::string_view head) {
  const std::string low = lower(head);
  // The leading CR LF ties the match to the start of a header line, so the same words inside
  // another header's value do not count.
  const auto at = low.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of the search text: CR LF plus the 15 characters of "content-length:".
  std::size_t i = at + 17, value = 0;
  while (i < low.size() && low[i] == ' ') ++i;
  // Digits stop being taken once the value reaches 2^32, so the multiplication cannot overflow a
  // 64-bit size however long the number is.
  while (i < low.size() && low[i] >= '0' && low[i] <= '9' && value < (std::size_t{1} << 32))
    value = value * 10 + static_cast<std::size_t>(low[i++] - '0');
  return value;
}

}  // namespace

std::string read_fixture(std::string_view name) {
  const std::string path = fmt::format("{}/ecp/{}", LORVEY_FIXTURES_DIR, name);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("fixture not found: " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

Reply Reply::ok(std::string body) { return http(200, std::move(body)); }

Reply Reply::http(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::raw(std::string bytes) {
  Reply r;
  r.kind = Kind::Raw;
  r.body = std::move(bytes);
  return r;
}

Reply Reply::close() {
  Reply r;
  r.kind = Kind::Close;
  return r;
}

Reply Reply::reset() {
  Reply r;
  r.kind = Kind::Reset;
  return r;
}

Reply Reply::with_header(std::string name, std::string value) const {
  Reply r = *this;
  r.headers.emplace_back(std::move(name), std::move(value));
  return r;
}

Reply Reply::after(std::chrono::milliseconds wait) const {
  Reply r = *this;
  r.delay = wait;
  return r;
}

Reply Reply::trickled(std::chrono::milliseconds interval) const {
  Reply r = *this;
  r.trickle = interval;
  return r;
}

// stop_fd_ has to exist before listen_on, since a worker may poll it as soon as the first
// connection arrives. The destructor does not run when a constructor throws, so the failure path
// closes it by hand.
FakeTv::FakeTv(std::string bind_ip) : bind_ip_(std::move(bind_ip)) {
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) throw std::runtime_error("fake TV: no eventfd");
  if (!listen_on(0)) {
    ::close(stop_fd_);
    throw std::runtime_error("fake TV: cannot listen on " + bind_ip_);
  }
}

FakeTv::~FakeTv() {
  {
    // Setting the flag under the mutex keeps a worker in pause() from missing it between its check
    // and its sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Nobody reads stop_fd_, so this single write leaves it readable and wakes every worker that
  // polls it, now or later.
  const std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  // The accept thread must be gone before the final reap, or it could add a worker that is never
  // joined. stop_fd_ is closed last because workers poll it until they end. A handler that is
  // still running holds up the destructor until it returns.
  stop_listening();
  reap_workers(true);
  ::close(stop_fd_);
}

std::string FakeTv::address() const {
  // An IPv6 address needs brackets to keep its own colons apart from the one before the port.
  if (bind_ip_.find(':') != std::string::npos) return fmt::format("[{}]:{}", bind_ip_, port_);
  return fmt::format("{}:{}", bind_ip_, port_);
}

bool FakeTv::listen_on(std::uint16_t port) {
  std::lock_guard lock(listen_mutex_);
  // Already listening counts as success, so calling start_listening twice starts no second thread.
  if (listen_fd_ >= 0) return true;
  sockaddr_storage storage{};
  socklen_t length = 0;
  const bool v6 = bind_ip_.find(':') != std::string::npos;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    if (inet_pton(AF_INET6, bind_ip_.c_str(), &a->sin6_addr) != 1) return false;
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    if (inet_pton(AF_INET, bind_ip_.c_str(), &a->sin_addr) != 1) return false;
    length = sizeof *a;
  }
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // SO_REUSEADDR lets start_listening bind the old port while connections closed from this side
  // are still in TIME_WAIT.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 128) != 0) {
    ::close(fd);
    return false;
  }
  if (port == 0) {  // first start; later ones reuse the port, which address() reads unlocked
    socklen_t got = sizeof storage;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &got);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  }
  // Each start gets a fresh eventfd; one left signalled by an earlier stop would end the new
  // accept thread at once.
  const int wake = eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    ::close(fd);
    return false;
  }
  listen_fd_ = fd;
  accept_wake_fd_ = wake;
  // The descriptors go in by value so that the thread never needs listen_mutex_, which
  // stop_listening holds while it joins this thread.
  accept_thread_ = std::thread([this, fd, wake] { accept_loop(fd, wake); });
  return true;
}

void FakeTv::stop_listening() {
  std::lock_guard lock(listen_mutex_);
  if (listen_fd_ < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(accept_wake_fd_, &one, sizeof one);
  // Joining before the closes keeps the thread from polling descriptor numbers that the system may
  // already have given to something else.
  accept_thread_.join();
  ::close(listen_fd_);
  ::close(accept_wake_fd_);
  listen_fd_ = accept_wake_fd_ = -1;
}

bool FakeTv::start_listening() { return listen_on(port_); }

void FakeTv::accept_loop(int listen_fd, int wake_fd) {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake event is looked at first, so a stop wins over connections still in the queue.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    bool reset = false;
    {
      std::lock_guard lock(mutex_);
      // Counted before the reset decision, so connection_count also includes connections that are
      // reset.
      ++connections_;
      reset = reset_on_accept_;
    }
    changed_.notify_all();
    if (reset) {
      close_with_reset(fd);
      continue;
    }
    // A client that stops reading must not keep the destructor waiting.
    const timeval send_limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    // Finished threads are collected at each new connection, which keeps the list from growing
    // over a long test. It must come before the lock below, as reap_workers takes the same
    // non-recursive mutex.
    reap_workers(false);
    // Shared between the thread and its Worker entry, so the flag stays valid whichever of them
    // goes first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(workers_mutex_);
    workers_.push_back(Worker{std::thread([this, fd, done] {
                                serve(fd);
                                done->store(true);
                              }),
                              done});
  }
}

// Moves the threads out under the lock and joins them after releasing it. Without `all` only
// workers that have set `done` are taken, so the joins hardly wait; with it the call blocks until
// every worker ends.
void FakeTv::reap_workers(bool all) {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(workers_mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (all || it->done->load()) {
        finished.push_back(std::move(it->thread));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : finished) t.join();
}

void FakeTv::serve(int fd) {
  // Read the head up to CR LF CR LF, then the body that Content-Length names.
  std::string raw;
  // npos doubles as "head not complete yet": raw.size() stays below it, so the loop keeps reading.
  std::size_t need = std::string::npos;  // total bytes once the head is known
  char buffer[16 * 1024];
  while (raw.size() < need) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(n));
    if (need == std::string::npos) {
      const auto end = raw.find("\r\n\r\n");
      // For "POST /x HTTP/1.1" with the single header "Content-Length: 5", the blank line is found
      // at 35, so need is 35 + 4 + 5 = 44 bytes.
      if (end != std::string::npos) need = end + 4 + content_length(std::string_view(raw).substr(0, end));
    }
  }
  if (need == std::string::npos || raw.size() < need) {
    ::close(fd);  // the client left (or we are stopping) before a whole request
    return;
  }
  // Bytes beyond the first request are dropped, since a connection serves just one.
  raw.resize(need);

  Request request;
  request.raw = raw;
  const auto head_end = raw.find("\r\n\r\n");
  request.body = raw.substr(head_end + 4);
  const std::string line = raw.substr(0, raw.find("\r\n"));
  const auto sp1 = line.find(' ');
  request.method = line.substr(0, sp1);
  if (sp1 != std::string::npos) {
    const auto sp2 = line.find(' ', sp1 + 1);
    // "GET /query/apps HTTP/1.1" has blanks at 3 and 15, giving a path of 15 - 3 - 1 = 11
    // characters. Without a second blank the path runs to the end of the line; without a first one
    // it stays empty and the whole line is the method.
    request.path = line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
  }
  request.at = std::chrono::steady_clock::now();

  {
    std::lock_guard lock(mutex_);
    // Logged before any reply goes out, so a client that has its answer finds its request in the
    // log. In turn, a wait on the log can succeed before the answer is sent.
    log_.push_back(request);
  }
  changed_.notify_all();
  const Reply reply = pick_reply(request);

  if (reply.delay.count() > 0 && !pause(reply.delay)) {
    ::close(fd);
    return;
  }
  const auto send_reply = [&](std::string_view bytes) {
    if (reply.trickle.count() == 0) return send_all(fd, bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // The pause comes before every byte but the first, and teardown cuts the answer short here.
      if (i > 0 && !pause(reply.trickle)) return;
      if (::send(fd, bytes.data() + i, 1, MSG_NOSIGNAL) != 1) return;  // the client gave up
    }
  };
  switch (reply.kind) {
    case Reply::Kind::Http:
      send_reply(build_http(reply));
      break;
    case Reply::Kind::Raw:
      send_reply(reply.body);
      break;
    case Reply::Kind::Close:
      break;
    case Reply::Kind::Reset:
      // This already closes the descriptor, so returning avoids a second close that could hit a
      // number reused by another thread.
      close_with_reset(fd);
      return;
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

bool FakeTv::pause(std::chrono::milliseconds time) {
  std::unique_lock lock(mutex_);
  // changed_ is also notified for connections and requests; the predicate sends the thread back to
  // sleep for the remaining time unless stopping_ is set.
  return !changed_.wait_for(lock, time, [this] { return stopping_; });
}

Reply FakeTv::pick_reply(const Request& request) {
  const std::string& method = request.method;
  const std::string& path = request.path;
  std::unique_lock lock(mutex_);
  Route* best = nullptr;
  std::size_t best_length = 0;
  for (auto& [key, route] : routes_) {
    // A route with neither replies nor handler is passed over as if unscripted, which also keeps
    // replies.size() - 1 below from wrapping.
    if (key.first != method || !path_matches(key.second, path) || (route.replies.empty() && !route.handler)) continue;
    const bool exact = key.second.empty() || key.second.back() != '*';
    const std::size_t score = exact ? std::string::npos : key.second.size();
    if (best == nullptr || score > best_length) {
      best = &route;
      best_length = score;
    }
  }
  if (best == nullptr) return method == "POST" ? Reply::ok() : Reply::http(404);
  if (best->handler) {
    // Copied because once the lock is released another thread, or the handler itself, may replace
    // or clear the route.
    const Handler handler = best->handler;
    lock.unlock();
    return handler(request);
  }
  // With two replies `next` goes 0, 1, 2 and stays at 2, where min(2, 1) keeps picking the last
  // one. The returned copy is made while the lock is still held.
  const Reply& reply = best->replies[std::min(best->next, best->replies.size() - 1)];
  if (best->next < best->replies.size()) ++best->next;
  return reply;
}

void FakeTv::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), std::vector<Reply>{std::move(reply)});
}

void FakeTv::on(std::string method, std::string path, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  // The whole Route is replaced, so the sequence starts again at its first reply and an earlier
  // handler is gone.
  routes_[{std::move(method), std::move(path)}] = Route{std::move(replies), 0, {}};
}

void FakeTv::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(path)}] = Route{{}, 0, std::move(handler)};
}

void FakeTv::serve_fixture(std::string method, std::string path, std::string_view name) {
  on(std::move(method), std::move(path),
     Reply::ok(read_fixture(name)).with_header("Content-Type", "text/xml; charset=\"utf-8\""));
}

void FakeTv::clear_routes() {
  std::lock_guard lock(mutex_);
  routes_.clear();
}

void FakeTv::reset_on_accept(bool on) {
  std::lock_guard lock(mutex_);
  reset_on_accept_ = on;
}

std::vector<Request> FakeTv::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t FakeTv::request_count() const {
  std::lock_guard lock(mutex_);
  return log_.size();
}

std::size_t FakeTv::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::size_t FakeTv::count(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& r : log_) n += r.method == method && path_matches(path, r.path);
  return n;
}

bool FakeTv::wait_until(const std::function<bool(const std::vector<Request>&)>& pred,
                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate runs with mutex_ held, first at once and then after each notification. It must
  // look only at the log it is given: calling requests() or count() from it would deadlock.
  return changed_.wait_for(lock, timeout, [&] { return pred(log_); });
}

bool FakeTv::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  return wait_until([n](const std::vector<Request>& log) { return log.size() >= n; }, timeout);
}

bool FakeTv::wait_for(std::string_view method, std::string_view path, std::size_t n,
                      std::chrono::milliseconds timeout) const {
  return wait_until(
      [&](const std::vector<Request>& log) {
        // Counts here rather than through count(), which would lock mutex_ a second time.
        std::size_t seen = 0;
        for (const auto& r : log) seen += r.method == method && path_matches(path, r.path);
        return seen >= n;
      },
      timeout);
}

}  // namespace lorvey::test
