// The share's request reader on one connection's bytes, delivered in
// receives of the sizes the input names. It stops the run when the requests
// read depend on how the bytes were split, or when a request it accepts is
// framed otherwise by a strict reading of RFC 9112 written here apart.
//
// Input: a byte n (taken modulo 16), then n bytes, the sizes of the
// receives in turn (0 stands for 4096; the sizes repeat), then the bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "share/http/http_request.h"
#include "share/http/request_reader.h"

namespace {

using lorvey::HttpRequest;
using steady = std::chrono::steady_clock;

constexpr std::size_t MOST_BYTES = 96 * 1024;
constexpr std::size_t MOST_REQUESTS = 32;

// The requests read, and how the reading ended: the status of a refusal,
// 0 for an end without one.
struct Reading {
  std::vector<HttpRequest> requests;
  std::uint16_t refusal = 0;
};

bool same(const HttpRequest& a, const HttpRequest& b) {
  return a.method == b.method && a.path == b.path && a.version == b.version && a.headers == b.headers &&
         a.body == b.body;
}

bool same(const Reading& a, const Reading& b) {
  return a.refusal == b.refusal && a.requests.size() == b.requests.size() &&
         std::equal(a.requests.begin(), a.requests.end(), b.requests.begin(),
                    [](const HttpRequest& x, const HttpRequest& y) { return same(x, y); });
}

// Reads requests off a connection whose peer sends `bytes` in pieces of
// `sizes` (a packet socket keeps each piece one receive), as the share's
// request loop does.
Reading read_split(std::string_view bytes, const std::vector<std::size_t>& sizes) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  std::thread peer([&] {
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
      const std::size_t n = std::min(sizes[i % sizes.size()], bytes.size() - at);
      if (::send(fds[1], bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
      at += n;
    }
    ::shutdown(fds[1], SHUT_WR);
  });
  Reading reading;
  lorvey::RequestReader reader(fds[0], std::chrono::milliseconds(0));
  while (reading.requests.size() < MOST_REQUESTS) {
    const auto deadline = steady::now() + std::chrono::seconds(20);
    reader.set_deadline(deadline);
    auto got = lorvey::read_request(reader, deadline);
    if (!got) {
      reading.refusal = got.failure().http_status;
      break;
    }
    if (!*got) break;
    reading.requests.push_back(std::move(**got));
  }
  ::shutdown(fds[0], SHUT_RDWR);  // a peer still sending stops
  peer.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return reading;
}

// ---- A strict reading of RFC 9112, on the whole of the bytes at once ----

bool tchar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}
bool token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), tchar); }
bool ows(char c) { return c == ' ' || c == '\t'; }
std::string_view strip(std::string_view s) {
  while (!s.empty() && ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && ows(s.back())) s.remove_suffix(1);
  return s;
}
bool field_text(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
}
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

class Strict {
 public:
  explicit Strict(std::string_view bytes) : in_(bytes) {}

  // The next request; nothing once the bytes end or break the grammar.
  std::optional<HttpRequest> next() {
    std::optional<std::string_view> line;
    do {
      line = take_line();
      if (!line) return std::nullopt;
    } while (line->empty());
    HttpRequest r;
    if (!request_line(*line, r) || !fields(&r)) return std::nullopt;
    const auto te = r.header("transfer-encoding");
    const auto cl = r.header("content-length");
    std::string body;
    if (te) {
      if (cl || r.version == "HTTP/1.0") return std::nullopt;
      std::vector<std::string> codings;
      for (std::string_view rest = *te;;) {
        const auto comma = rest.find(',');
        const auto item = strip(rest.substr(0, comma));
        if (!item.empty()) codings.push_back(lower(item));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      if (codings.size() != 1 || codings[0] != "chunked" || !chunks(body)) return std::nullopt;
    } else if (cl) {
      if (cl->empty() || !std::all_of(cl->begin(), cl->end(), [](char c) { return c >= '0' && c <= '9'; }) ||
          cl->size() > 18)
        return std::nullopt;
      const auto length = std::stoull(std::string(*cl));
      if (length > in_.size() - at_) return std::nullopt;
      body = std::string(in_.substr(at_, length));
      at_ += length;
    }
    r.body = lorvey::utf8_lossy(body);
    return r;
  }

 private:
  // A line without its CR LF (or LF); nothing when it never ends, or holds
  // a CR of its own.
  std::optional<std::string_view> take_line() {
    const auto lf = in_.find('\n', at_);
    if (lf == std::string_view::npos) return std::nullopt;
    std::string_view line = in_.substr(at_, lf - at_);
    at_ = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) return std::nullopt;
    return line;
  }

  static bool request_line(std::string_view line, HttpRequest& r) {
    const auto a = line.find(' ');
    if (a == std::string_view::npos) return false;
    const auto b = line.find(' ', a + 1);
    if (b == std::string_view::npos) return false;
    const auto method = line.substr(0, a), target = line.substr(a + 1, b - a - 1), version = line.substr(b + 1);
    if (!token(method) || target.empty()) return false;
    for (const char c : target)
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
    r.method = std::string(method);
    r.path = std::string(target);
    r.version = std::string(version);
    return true;
  }

  // Field lines up to the empty one; into `r` (a head) or dropped (trailers).
  bool fields(HttpRequest* r) {
    bool host = false;
    for (;;) {
      const auto line = take_line();
      if (!line) return false;
      if (line->empty()) return true;
      const auto colon = line->find(':');
      if (colon == std::string_view::npos || !token(line->substr(0, colon))) return false;
      const auto value = strip(line->substr(colon + 1));
      if (!field_text(value)) return false;
      if (r == nullptr) continue;
      const std::string name = lower(line->substr(0, colon));
      std::string v(value);
      if (name == "host" && std::exchange(host, true)) return false;
      if (name == "content-length" && r->headers.contains(name)) return false;
      if ((name == "connection" || name == "transfer-encoding") && r->headers.contains(name))
        v = r->headers[name] + ", " + v;
      r->headers[name] = v;
    }
  }

  bool chunks(std::string& body) {
    for (;;) {
      const auto line = take_line();
      if (!line) return false;
      std::size_t digits = 0;
      std::uint64_t size = 0;
      while (digits < line->size() && std::isxdigit(static_cast<unsigned char>((*line)[digits]))) {
        if (size >> 56) return false;
        const char c = (*line)[digits++];
        size = size * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      }
      // BWS only before a ';': chunk-ext = *( BWS ";" BWS ext-name ... ).
      std::string_view ext = line->substr(digits);
      const bool spaced = !ext.empty();
      ext = strip(ext);
      if (digits == 0 || (spaced && (ext.empty() || ext.front() != ';')) || !field_text(ext)) return false;
      if (size == 0) return fields(nullptr);
      if (size > in_.size() - at_) return false;
      body += in_.substr(at_, size);
      at_ += size;
      const auto end = take_line();
      if (!end || !end->empty()) return false;
    }
  }

  std::string_view in_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t n = std::min<std::size_t>(data[0] % 16, size - 1);
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < n; ++i) sizes.push_back(data[1 + i] == 0 ? 4096 : data[1 + i]);
  if (sizes.empty()) sizes.push_back(4096);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1 + n, std::min(size - 1 - n, MOST_BYTES));

  const Reading split = read_split(bytes, sizes);
  const Reading whole = read_split(bytes, {lorvey::MAX_REQUEST_LINE});
  if (!same(split, whole)) std::abort();

  Strict strict(bytes);
  for (const HttpRequest& accepted : whole.requests) {
    const auto framed = strict.next();
    if (!framed || !same(*framed, accepted)) std::abort();
  }
  return 0;
}
