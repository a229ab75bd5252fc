#pragma once
// Reading one HTTP/1.1 request of the media server off its connection, as
// strictly as RFC 9112 frames it: the request line (empty lines before it
// ignored), the field lines of the head, and a body of Content-Length bytes
// or in chunks. Anything else is refused rather than guessed at, since a
// guess another reader on the path does not share makes one request read
// as two. Every read is bounded by the request's deadline and by the
// limits below.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "share/http/http_request.h"
#include "share/http/http_server_state.h"

namespace lorvey {

inline constexpr std::size_t MAX_REQUEST_LINE = 8192;  // line feed included
inline constexpr std::size_t MAX_HEADER_LINES = 64;  // of the head, and of a trailer section
inline constexpr std::uint64_t MAX_REQUEST_BODY = 65536;
// A chunked body's bytes besides its chunks' data: the size lines with
// their extensions, and the line end after each chunk. As many as its data
// may hold, which leaves room for any real client's chunks, however small.
inline constexpr std::uint64_t MAX_CHUNK_FRAMING = MAX_REQUEST_BODY;

// The receive time-out a connection starts with: that of its first head.
inline std::chrono::milliseconds first_receive_timeout(const ShareHttpLimits& limits) {
  return std::min(limits.request_time, limits.first_head_time);
}

// Buffered reads of one connection. Every receive is bounded by the deadline
// of the request being read, so a peer that trickles bytes cannot stretch a
// request past its time.
class RequestReader {
 public:
  using steady = std::chrono::steady_clock;

  // `armed`: the receive time-out the socket has.
  RequestReader(int fd, std::chrono::milliseconds armed) : fd_(fd), armed_(armed) {}

  void set_deadline(steady::time_point deadline) { deadline_ = deadline; }
  bool out_of_time() const { return steady::now() >= deadline_; }
  bool buffered() const { return pos_ != end_; }
  // Bytes taken off the connection by the reads below, over its life.
  std::uint64_t consumed() const { return consumed_; }
  // Whether a receive has seen the end of the stream: the peer's close, or
  // the server's own shutdown when the connection gave way.
  bool at_end() const { return at_end_; }

  // Waits at most `idle` for the first bytes of the next request; false
  // when none came: the wait ran out, the peer closed, or the server shut
  // the connection's receiving side to make room.
  bool await_request(std::chrono::milliseconds idle);

  // Appends one line of at most MAX_REQUEST_LINE bytes, ending after its
  // line feed, to `line`; the number of bytes read, 0 at the end of the
  // stream. A longer line fails as too_large, one not UTF-8 as malformed,
  // one the end of the stream cut short as other.
  Result<std::size_t> read_header_line(std::string& line);

  // Appends exactly `count` bytes to `out`.
  Result<void> read_exact(std::size_t count, std::string& out);

  // Sends an interim answer ("HTTP/1.1 100 Continue") at once, or not at
  // all when the socket would block: the peer sends its body after its
  // own wait then.
  void send_interim(std::string_view answer) const;

 private:
  Result<std::size_t> fill();

  int fd_;
  std::chrono::milliseconds armed_;
  std::array<char, MAX_REQUEST_LINE> buf_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  steady::time_point deadline_{};
  std::uint64_t consumed_ = 0;
  bool at_end_ = false;
};

// Reads one whole request, its head by the reader's deadline and its body
// by `body_deadline`; nothing when the peer closed before a request line.
// Every part has a limit: the request line MAX_REQUEST_LINE (414), the head
// and a trailer section MAX_HEADER_LINES lines of that length (431), the
// body MAX_REQUEST_BODY (413), a chunked body's framing MAX_CHUNK_FRAMING
// (413). A request the server refuses to read fails with the status to
// answer before the connection ends as its http_status (400, 413, 414,
// 431, 501, 505); a peer gone, too slow, or whose request the end of its
// stream cut short, with none.
Result<std::optional<HttpRequest>> read_request(RequestReader& reader, RequestReader::steady::time_point body_deadline);

// Whether the connection stays open after the answer: not when a Connection
// token says "close", and for HTTP/1.0 only when one says "keep-alive".
bool keeps_connection(const HttpRequest& request);

}  // namespace lorvey
