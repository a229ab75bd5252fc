/*
 * Builds query URLs and turns one HTTPS exchange into UTF-8 text or a failure marked by when it
 * came. The checks in https_get_text run in a fixed order, and the first that fails decides both
 * the sentence and the flag beside it. Callers read that flag to tell a failed request from an
 * unreadable body.
 */
#include "youtube/youtube_fetch.h"

#include <fmt/format.h>

#include "base/text.h"

namespace lorvey {

namespace {

bool stays_unencoded(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '!' || c == '*' || c == '(' || c == ')';
}

TextReply request_failed(std::string text) { return {fail(std::move(text)), false}; }
TextReply body_failed(std::string text) { return {fail(std::move(text)), true}; }

}  // namespace

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (stays_unencoded(c)) {
      out.push_back(ch);
    } else {
      append_percent_escape(out, c);
    }
  }
  return out;
}

std::string url_with_query(std::string_view url,
                           const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  std::string out(url);
  // The first pair is led by '?' and later ones by '&', so the url passed in must not hold a query
  // yet. Without pairs it comes back unchanged.
  char sep = '?';
  for (const auto& [key, value] : pairs) {
    out.push_back(sep);
    out += percent_encode(key);
    out.push_back('=');
    out += percent_encode(value);
    sep = '&';
  }
  return out;
}

TextReply https_get_text(const HttpsGet& request) {
  // The page is large and compresses well.
  HttpsExchange x = https_exchange(request, true);
  // An error status counts before anything about its body.
  if (x.final_head && is_error_status(x.status)) return request_failed(status_failure(x));
  if (!x.failure.empty()) {
    // A body over the cap counts as begun even when final_head is not set.
    const bool after_reply = x.over_cap || x.final_head;
    return after_reply ? body_failed(std::move(x.failure)) : request_failed(std::move(x.failure));
  }
  // Reached without a transport failure, so this also catches an error status that came without
  // final_head.
  if (is_error_status(x.status)) return request_failed(status_failure(x));
  if (!is_valid_utf8(x.body)) return body_failed(fmt::format("{}: the reply is not UTF-8 text", x.host));
  return {std::move(x.body), false};
}

}  // namespace lorvey
