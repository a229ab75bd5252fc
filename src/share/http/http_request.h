#pragma once
// One HTTP request as the media server's request loop read it.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lorvey {

// Header names lower-cased (ASCII letters), values trimmed; a later line of
// the same name replaces the earlier value, but Connection and
// Transfer-Encoding lines add their tokens to the earlier ones (and a
// second Content-Length is refused).
using HttpHeaders = std::map<std::string, std::string, std::less<>>;

inline std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view lower_name) {
  const auto it = headers.find(lower_name);
  if (it == headers.end()) return std::nullopt;
  return std::string_view(it->second);
}

struct HttpRequest {
  std::string method;  // first word of the request line; may be empty
  std::string path;    // second word exactly as received, query included
  HttpHeaders headers;
  std::string body;          // exactly Content-Length bytes, or the chunks decoded, as lossy UTF-8
  std::string version = {};  // third word of the request line ("HTTP/1.1"); may be empty

  // The path up to its first '?'.
  std::string_view route_path() const {
    const std::string_view p(path);
    return p.substr(0, p.find('?'));
  }
  std::optional<std::string_view> header(std::string_view lower_name) const { return find_header(headers, lower_name); }
};

}  // namespace lorvey
