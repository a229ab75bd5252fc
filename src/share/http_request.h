#pragma once
// One HTTP request as the media server's request loop read it.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lorvey {

// Header names lower-cased (ASCII letters) and trimmed, values trimmed; a
// later line of the same name replaces the earlier value.
using HttpHeaders = std::map<std::string, std::string, std::less<>>;

struct HttpRequest {
  std::string method;  // first word of the request line; may be empty
  std::string path;    // second word exactly as received, query included
  HttpHeaders headers;
  std::string body;  // exactly Content-Length bytes, as lossy UTF-8

  // The path up to its first '?'.
  std::string_view route_path() const {
    const std::string_view p(path);
    return p.substr(0, p.find('?'));
  }
  std::optional<std::string_view> header(std::string_view lower_name) const {
    const auto it = headers.find(lower_name);
    if (it == headers.end()) return std::nullopt;
    return std::string_view(it->second);
  }
};

}  // namespace lorvey
