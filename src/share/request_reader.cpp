#include "share/request_reader.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"
#include "share/plain_answer.h"
#include "share/share_socket.h"

namespace lorvey {

namespace {

using steady = RequestReader::steady;

constexpr std::string_view REQUEST_TOO_SLOW = "request too slow";

// Sets the receive time-out to what is left until `deadline`, a part of a
// millisecond counting as a whole one; `armed` is the time-out the socket
// has, and when it is already the one needed no call is made (a new
// connection's first receive, whose time-out came from the listener).
Result<void> set_request_deadline(steady::time_point deadline, int fd, std::chrono::milliseconds& armed) {
  const auto left = deadline - steady::now();
  if (left <= steady::duration::zero()) return fail(std::string(REQUEST_TOO_SLOW));
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left);
  ms = std::min(ms, std::chrono::milliseconds(4294967295LL));
  if (ms == armed) return {};
  if (!set_receive_timeout(fd, ms)) return fail(os_error_text(errno));
  armed = ms;
  return {};
}

// The status owed to a peer whose request line or header line could not be
// read; nothing when the peer is gone or too slow to deserve an answer.
std::string_view line_refusal(const Error& error, std::string_view too_long) {
  switch (error.kind) {
    case ErrorKind::too_large:
      return too_long;
    case ErrorKind::malformed:
      return STATUS_BAD_REQUEST;
    default:
      return {};
  }
}

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// The comma-separated tokens of a header value, trimmed and lower-cased.
std::vector<std::string> header_tokens(std::string_view value) {
  std::vector<std::string> tokens;
  for (std::string_view rest = value; !rest.empty();) {
    const auto comma = rest.find(',');
    std::string token = ascii_lower(trim(rest.substr(0, comma)));
    if (!token.empty()) tokens.push_back(std::move(token));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return tokens;
}

// The size of one chunk from its size line (hexadecimal digits, then
// extensions after a ';', which are ignored); nothing when malformed.
std::optional<std::uint64_t> chunk_size(std::string_view line) {
  line = trim(line.substr(0, line.find(';')));
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
  if (line.empty() || error != std::errc() || end != line.data() + line.size()) return std::nullopt;
  return size;
}

bool is_empty_line(std::string_view line) { return line == "\r\n" || line == "\n"; }

// Reads a chunked body (RFC 9112 section 7.1) into `body`: chunks, the last
// one, trailer lines (dropped) and the empty line ending them.
Result<void> read_chunked(RequestReader& reader, std::string& body, std::string_view& refusal) {
  const auto refuse = [&](std::string_view status, std::string why, ErrorKind kind) {
    refusal = status;
    return fail(std::move(why), kind);
  };
  // The next line whole; a line too long is refused with `too_long`.
  const auto next_line = [&](std::string& line, std::string_view too_long) -> Result<void> {
    const auto n = reader.read_header_line(line);
    if (!n) {
      refusal = line_refusal(n.failure(), too_long);
      return n.failure();
    }
    if (*n == 0) return fail("body shorter than its chunks");
    return {};
  };
  for (;;) {
    std::string line;
    if (auto r = next_line(line, STATUS_BAD_REQUEST); !r) return r;
    const auto size = chunk_size(line);
    if (!size) return refuse(STATUS_BAD_REQUEST, "bad chunk size", ErrorKind::malformed);
    if (*size > MAX_REQUEST_BODY - body.size())
      return refuse(STATUS_PAYLOAD_TOO_LARGE, "body too large", ErrorKind::too_large);
    if (*size == 0) break;
    if (auto r = reader.read_exact(static_cast<std::size_t>(*size), body); !r) return r;
    std::string end;
    if (auto r = next_line(end, STATUS_BAD_REQUEST); !r) return r;
    if (!is_empty_line(end)) return refuse(STATUS_BAD_REQUEST, "chunk without its line end", ErrorKind::malformed);
  }
  for (std::size_t trailers = 0;; ++trailers) {
    std::string line;
    if (auto r = next_line(line, STATUS_HEADERS_TOO_LARGE); !r) return r;
    if (is_empty_line(line)) return {};
    if (trailers == MAX_HEADER_LINES)
      return refuse(STATUS_HEADERS_TOO_LARGE, "too many trailers", ErrorKind::too_large);
  }
}

// How the body of `request` is framed: its Content-Length (0 without one),
// or chunked. Anything else is refused.
struct BodyFraming {
  bool chunked = false;
  std::uint64_t length = 0;
};

Result<BodyFraming> body_framing(const HttpRequest& request, std::string_view& refusal) {
  const auto refuse = [&](std::string_view status, std::string why, ErrorKind kind) {
    refusal = status;
    return fail(std::move(why), kind);
  };
  const auto length = request.header("content-length");
  if (const auto coding = request.header("transfer-encoding")) {
    // Either of two framings would leave the other to be read as the next
    // request; HTTP/1.0 has no transfer codings.
    if (length) return refuse(STATUS_BAD_REQUEST, "both Content-Length and Transfer-Encoding", ErrorKind::malformed);
    if (request.version == "HTTP/1.0")
      return refuse(STATUS_BAD_REQUEST, "Transfer-Encoding in HTTP/1.0", ErrorKind::malformed);
    const auto codings = header_tokens(*coding);
    if (codings.empty()) return refuse(STATUS_BAD_REQUEST, "empty Transfer-Encoding", ErrorKind::malformed);
    const bool chunked_last = codings.back() == "chunked";
    if (!chunked_last && std::find(codings.begin(), codings.end(), "chunked") != codings.end())
      return refuse(STATUS_BAD_REQUEST, "chunked is not the last coding", ErrorKind::malformed);
    // Chunks alone are decoded: a body in any other coding is not read.
    if (!chunked_last || codings.size() > 1)
      return refuse(STATUS_NOT_IMPLEMENTED, "unknown transfer coding", ErrorKind::unsupported);
    return BodyFraming{true, 0};
  }
  if (!length) return BodyFraming{};
  const auto parsed = parse_u64(*length);
  if (!parsed) return refuse(STATUS_BAD_REQUEST, "bad content-length", ErrorKind::malformed);
  if (*parsed > MAX_REQUEST_BODY) return refuse(STATUS_PAYLOAD_TOO_LARGE, "body too large", ErrorKind::too_large);
  return BodyFraming{false, *parsed};
}

}  // namespace

bool RequestReader::await_request(std::chrono::milliseconds idle) {
  if (buffered()) return true;
  deadline_ = steady::now() + idle;
  const auto n = fill();
  return n && *n > 0;
}

Result<std::size_t> RequestReader::read_header_line(std::string& line) {
  std::string got;
  while (got.size() < MAX_REQUEST_LINE) {
    if (pos_ == end_) {
      const auto n = fill();
      if (!n) return n.failure();
      if (*n == 0) break;
    }
    const std::size_t room = std::min(end_ - pos_, MAX_REQUEST_LINE - got.size());
    const char* start = buf_.data() + pos_;
    const void* lf = std::memchr(start, '\n', room);
    const std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : room;
    got.append(start, take);
    pos_ += take;
    if (lf) break;
  }
  if (got.size() == MAX_REQUEST_LINE && got.back() != '\n') return fail("line too long", ErrorKind::too_large);
  if (!is_valid_utf8(got)) return fail("stream did not contain valid UTF-8", ErrorKind::malformed);
  line += got;
  return got.size();
}

Result<void> RequestReader::read_exact(std::size_t count, std::string& out) {
  const std::size_t want = out.size() + count;
  out.reserve(want);
  while (out.size() < want) {
    if (pos_ == end_) {
      const auto n = fill();
      if (!n) return n.failure();
      if (*n == 0) return fail("body shorter than its length");
    }
    const std::size_t take = std::min(end_ - pos_, want - out.size());
    out.append(buf_.data() + pos_, take);
    pos_ += take;
  }
  return {};
}

void RequestReader::send_interim(std::string_view answer) const {
  (void)::send(fd_, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

Result<std::size_t> RequestReader::fill() {
  for (;;) {
    if (auto r = set_request_deadline(deadline_, fd_, armed_); !r) return r.failure();
    const ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), 0);
    if (n >= 0) {
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
      at_end_ = at_end_ || n == 0;
      return end_;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(std::string(REQUEST_TOO_SLOW));
    return fail(os_error_text(errno));
  }
}

Result<std::optional<HttpRequest>> read_request(RequestReader& reader, steady::time_point body_deadline,
                                                std::string_view& refusal) {
  std::string line;
  // Empty lines before a request line are skipped, a few of them.
  for (std::size_t skipped = 0;; ++skipped) {
    line.clear();
    const auto n = reader.read_header_line(line);
    if (!n) {
      refusal = line_refusal(n.failure(), STATUS_URI_TOO_LONG);
      return n.failure();
    }
    if (*n == 0) return std::optional<HttpRequest>();
    if (!is_empty_line(line) || skipped == MAX_HEADER_LINES) break;
  }

  HttpRequest request;
  const auto words = split_whitespace(line);
  if (!words.empty()) request.method = std::string(words[0]);
  if (words.size() > 1) request.path = std::string(words[1]);
  if (words.size() > 2) request.version = std::string(words[2]);

  std::size_t counted = 0;
  bool host_seen = false;
  for (;;) {
    if (reader.out_of_time()) return fail(std::string(REQUEST_TOO_SLOW));
    std::string header;
    const auto got = reader.read_header_line(header);
    if (!got) {
      refusal = line_refusal(got.failure(), STATUS_HEADERS_TOO_LARGE);
      return got.failure();
    }
    if (*got == 0 || trim(header).empty()) break;
    if (counted == MAX_HEADER_LINES) {
      refusal = STATUS_HEADERS_TOO_LARGE;
      return fail("too many headers", ErrorKind::too_large);
    }
    ++counted;
    // A field name, then at once its colon: a line without one, white
    // space before it, or a line folded onto the last is refused.
    const auto colon = header.find(':');
    if (colon == std::string::npos || colon == 0 || is_space_or_tab(header[colon - 1]) ||
        is_space_or_tab(header.front())) {
      refusal = STATUS_BAD_REQUEST;
      return fail("bad header line", ErrorKind::malformed);
    }
    std::string name = ascii_lower(std::string_view(header).substr(0, colon));
    std::string value(trim(std::string_view(header).substr(colon + 1)));
    if (name == "host") {
      // Which of two would name the server is anybody's guess.
      if (std::exchange(host_seen, true)) {
        refusal = STATUS_BAD_REQUEST;
        return fail("two Host headers", ErrorKind::malformed);
      }
    } else if (name == "connection" || name == "transfer-encoding") {
      // One list, however many lines carry it.
      if (const auto earlier = request.headers.find(name); earlier != request.headers.end())
        value = earlier->second + ", " + value;
    } else if (name == "content-length" && request.headers.contains(name)) {
      refusal = STATUS_BAD_REQUEST;
      return fail("two Content-Length headers", ErrorKind::malformed);
    }
    request.headers.insert_or_assign(std::move(name), std::move(value));
  }

  const auto framing = body_framing(request, refusal);
  if (!framing) return framing.failure();
  reader.set_deadline(body_deadline);
  if (reader.out_of_time()) return fail(std::string(REQUEST_TOO_SLOW));
  // A peer that waits for "100 Continue" before its body (RFC 9110 section
  // 10.1.1) is told to go on, unless its body is already coming; HTTP/1.0
  // has no such wait.
  if ((framing->chunked || framing->length > 0) && !reader.buffered() && request.version != "HTTP/1.0")
    if (const auto expect = request.header("expect"); expect && ascii_lower(trim(*expect)) == "100-continue")
      reader.send_interim("HTTP/1.1 100 Continue\r\n\r\n");
  std::string body;
  if (framing->chunked) {
    if (auto r = read_chunked(reader, body, refusal); !r) return r.failure();
  } else if (auto r = reader.read_exact(static_cast<std::size_t>(framing->length), body); !r) {
    return r.failure();
  }
  request.body = utf8_lossy(body);
  return std::optional<HttpRequest>(std::move(request));
}

bool keeps_connection(const HttpRequest& request) {
  bool keep_alive = false;
  if (const auto connection = request.header("connection")) {
    for (const std::string& token : header_tokens(*connection)) {
      if (token == "close") return false;
      keep_alive = keep_alive || token == "keep-alive";
    }
  }
  return request.version != "HTTP/1.0" || keep_alive;
}

}  // namespace lorvey
