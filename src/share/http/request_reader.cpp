#include "share/http/request_reader.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"
#include "net/http_syntax.h"
#include "share/http/share_socket.h"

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

// A refusal: the status the peer is answered with before the end.
Error refuse(std::uint16_t status, std::string why) {
  Error e = fail(std::move(why), status == 400 ? ErrorKind::malformed : ErrorKind::too_large);
  if (status == 501 || status == 505) e.kind = ErrorKind::unsupported;
  e.http_status = status;
  return e;
}

// One whole line, its end (CR LF, or a bare LF as RFC 9112 section 2.2
// allows) taken off; a line longer than the limit is refused with
// `too_long`, one not UTF-8 or with a CR of its own with 400. Fails with no
// status when the stream ends before the line does, and gives nothing at
// the end of the stream between lines.
Result<std::optional<std::string>> whole_line(RequestReader& reader, std::uint16_t too_long) {
  std::string line;
  const auto n = reader.read_header_line(line);
  if (!n) {
    if (n.failure().kind == ErrorKind::too_large) return refuse(too_long, n.failure().text);
    if (n.failure().kind == ErrorKind::malformed) return refuse(400, n.failure().text);
    return n.failure();
  }
  if (*n == 0) return std::optional<std::string>();
  line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.find('\r') != std::string::npos) return refuse(400, "a bare CR");
  return std::optional<std::string>(std::move(line));
}

// A field value's bytes: visible ones, obs-text, SP and HTAB.
bool is_field_text(std::string_view value) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

// One field line, "name: value" (RFC 9112 section 5): a token, at once its
// colon, the value between optional white space. A line that begins with
// white space folds onto the last (obs-fold), which is refused too.
Result<std::pair<std::string, std::string>> field_line(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
    return refuse(400, is_ows(line.front()) ? "a folded line" : "bad field line");
  const std::string_view value = trim_ows(line.substr(colon + 1));
  if (!is_field_text(value)) return refuse(400, "a control character in a field value");
  return std::pair(ascii_lower(line.substr(0, colon)), std::string(value));
}

// The comma-separated elements of a header value, lower-cased, each
// trimmed of SP and HTAB; empty ones dropped, as list rules allow.
std::vector<std::string> header_tokens(std::string_view value) {
  std::vector<std::string> tokens;
  for (std::string_view rest = value; !rest.empty();) {
    const auto comma = rest.find(',');
    std::string token = ascii_lower(trim_ows(rest.substr(0, comma)));
    if (!token.empty()) tokens.push_back(std::move(token));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return tokens;
}

// A chunk's size line (RFC 9112 section 7.1): hexadecimal digits, then
// nothing or extensions after a ';' (ignored), white space only before
// that ';'. A size past `most` is refused as too large, however many digits
// it takes.
Result<std::uint64_t> chunk_size(std::string_view line, std::uint64_t most) {
  std::size_t digits = 0;
  std::uint64_t size = 0;
  for (int d; digits < line.size() && (d = hex_digit(line[digits])) >= 0; ++digits) {
    size = size * 16 + static_cast<std::uint64_t>(d);
    if (size > most) return refuse(413, "body too large");
  }
  const std::string_view rest = line.substr(digits);
  const std::string_view ext = trim_ows(rest);
  if (digits == 0 || (!rest.empty() && !ext.starts_with(';')) || !is_field_text(ext))
    return refuse(400, "bad chunk size");
  return size;
}

// The field lines of a head or a trailer section, up to the empty line
// ending them, at most MAX_HEADER_LINES of them.
template <class Take>
Result<void> read_fields(RequestReader& reader, Take take) {
  for (std::size_t counted = 0;; ++counted) {
    if (reader.out_of_time()) return fail(std::string(REQUEST_TOO_SLOW));
    auto line = whole_line(reader, 431);
    if (!line) return line.failure();
    if (!*line) return fail("the stream ended inside a head");
    if ((*line)->empty()) return {};
    if (counted == MAX_HEADER_LINES) return refuse(431, "too many field lines");
    auto field = field_line(**line);
    if (!field) return field.failure();
    if (auto r = take(std::move(field->first), std::move(field->second)); !r) return r;
  }
}

// Reads a chunked body (RFC 9112 section 7.1) into `body`: chunks, the last
// one, trailer fields (dropped) and the empty line ending them. The body
// limit holds over all the chunks, the framing limit over all that is not
// their data, so that size lines of long extensions cannot stretch a body
// without end.
Result<void> read_chunked(RequestReader& reader, std::string& body) {
  const std::uint64_t from = reader.consumed();
  const auto framing = [&] { return reader.consumed() - from - body.size(); };
  for (;;) {
    auto line = whole_line(reader, 400);
    if (!line) return line.failure();
    if (!*line) return fail("body shorter than its chunks");
    if (framing() > MAX_CHUNK_FRAMING) return refuse(413, "chunk size lines too long");
    const auto size = chunk_size(**line, MAX_REQUEST_BODY - body.size());
    if (!size) return size.failure();
    if (*size == 0) break;
    if (auto r = reader.read_exact(static_cast<std::size_t>(*size), body); !r) return r;
    auto end = whole_line(reader, 400);
    if (!end) return end.failure();
    if (!*end) return fail("body shorter than its chunks");
    if (!(*end)->empty()) return refuse(400, "chunk without its line end");
    if (framing() > MAX_CHUNK_FRAMING) return refuse(413, "chunk size lines too long");
  }
  return read_fields(reader, [](std::string, std::string) { return Result<void>(); });
}

// The request line (RFC 9112 section 3): method SP request-target SP
// HTTP-version, nothing more or less. A version other than 1.0 and 1.1 is
// refused with 505.
Result<void> request_line(std::string_view line, HttpRequest& request) {
  const auto first = line.find(' ');
  const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return refuse(400, "bad request line");
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  const bool visible = !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
    return static_cast<unsigned char>(c) > 0x20 && c != 0x7f;
  });
  const bool http_form = version.size() == 8 && version.starts_with("HTTP/") && version[5] >= '0' &&
                         version[5] <= '9' && version[6] == '.' && version[7] >= '0' && version[7] <= '9';
  if (!is_token(method) || !visible || !http_form) return refuse(400, "bad request line");
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return refuse(505, "HTTP version not supported");
  request.method = std::string(method);
  request.path = std::string(target);
  request.version = std::string(version);
  return {};
}

// The head's field lines into `request`.
Result<void> read_head(RequestReader& reader, HttpRequest& request) {
  bool host_seen = false;
  return read_fields(reader, [&](std::string name, std::string value) -> Result<void> {
    if (name == "host") {
      // Which of two would name the server is anybody's guess.
      if (std::exchange(host_seen, true)) return refuse(400, "two Host headers");
    } else if (name == "connection" || name == "transfer-encoding") {
      // One list, however many lines carry it.
      if (const auto earlier = request.headers.find(name); earlier != request.headers.end())
        value = earlier->second + ", " + value;
    } else if (name == "content-length" && request.headers.contains(name)) {
      return refuse(400, "two Content-Length headers");
    }
    request.headers.insert_or_assign(std::move(name), std::move(value));
    return {};
  });
}

// How the body of `request` is framed: its Content-Length (0 without one),
// or chunked. Anything else is refused.
struct BodyFraming {
  bool chunked = false;
  std::uint64_t length = 0;
};

Result<BodyFraming> body_framing(const HttpRequest& request) {
  const auto length = request.header("content-length");
  if (const auto coding = request.header("transfer-encoding")) {
    // Either of two framings would leave the other to be read as the next
    // request; HTTP/1.0 has no transfer codings.
    if (length) return refuse(400, "both Content-Length and Transfer-Encoding");
    if (request.version == "HTTP/1.0") return refuse(400, "Transfer-Encoding in HTTP/1.0");
    const auto codings = header_tokens(*coding);
    if (codings.empty()) return refuse(400, "empty Transfer-Encoding");
    for (const auto& c : codings)
      if (!is_token(c)) return refuse(400, "a transfer coding that is no token");
    const bool chunked_last = codings.back() == "chunked";
    if (!chunked_last && std::find(codings.begin(), codings.end(), "chunked") != codings.end())
      return refuse(400, "chunked is not the last coding");
    // Chunks alone are decoded: a body in any other coding is not read.
    if (!chunked_last || codings.size() > 1) return refuse(501, "unknown transfer coding");
    return BodyFraming{true, 0};
  }
  if (!length) return BodyFraming{};
  const auto parsed = parse_u64(*length);
  if (!parsed) return refuse(400, "bad content-length");
  if (*parsed > MAX_REQUEST_BODY) return refuse(413, "body too large");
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
    consumed_ += take;
    if (lf) break;
  }
  if (got.size() == MAX_REQUEST_LINE && got.back() != '\n') return fail("line too long", ErrorKind::too_large);
  if (!got.empty() && got.back() != '\n') return fail("the stream ended inside a line");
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
    consumed_ += take;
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

Result<std::optional<HttpRequest>> read_request(RequestReader& reader, steady::time_point body_deadline) {
  // Empty lines before a request line are skipped, a few of them.
  std::optional<std::string> line;
  for (std::size_t skipped = 0;; ++skipped) {
    auto got = whole_line(reader, 414);
    if (!got) return got.failure();
    if (!*got) return std::optional<HttpRequest>();
    line = std::move(*got);
    if (!line->empty() || skipped == MAX_HEADER_LINES) break;
  }
  HttpRequest request;
  if (auto r = request_line(*line, request); !r) return r.failure();
  if (auto r = read_head(reader, request); !r) return r.failure();
  const auto framing = body_framing(request);
  if (!framing) return framing.failure();

  reader.set_deadline(body_deadline);
  if (reader.out_of_time()) return fail(std::string(REQUEST_TOO_SLOW));
  // A peer that waits for "100 Continue" before its body (RFC 9110 section
  // 10.1.1) is told to go on, unless its body is already coming; HTTP/1.0
  // has no such wait.
  if ((framing->chunked || framing->length > 0) && !reader.buffered() && request.version != "HTTP/1.0")
    if (const auto expect = request.header("expect"); expect && ascii_lower(*expect) == "100-continue")
      reader.send_interim("HTTP/1.1 100 Continue\r\n\r\n");
  std::string body;
  if (framing->chunked) {
    if (auto r = read_chunked(reader, body); !r) return r.failure();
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
