#include "youtube/youtube_fetch.h"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

namespace lorvey {

namespace {

constexpr long MAX_REDIRECTS = 5;

bool stays_unencoded(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '!' || c == '*' || c == '(' || c == ')';
}

struct Exchange {
  std::string body;
  std::size_t cap = 0;
  bool over_cap = false;
  long status = 0;          // of the last status line seen
  bool final_head = false;  // the headers of a reply that is not followed further are complete
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (n > x->cap - x->body.size()) {
    x->over_cap = true;
    return 0;  // libcurl stops with a write error
  }
  x->body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    x->final_head = false;
    x->status = 0;
    const std::size_t space = line.find(' ');
    for (std::size_t i = space + 1; space != std::string_view::npos && i < line.size() && i <= space + 3; ++i) {
      if (line[i] < '0' || line[i] > '9') break;
      x->status = x->status * 10 + (line[i] - '0');
    }
  } else if (line == "\r\n" || line == "\n") {
    // Informational and redirect replies are followed by another one.
    x->final_head = x->status >= 200 && !(x->status >= 300 && x->status <= 399);
  }
  return line.size();
}

std::string host_of(const std::string& url) {
  std::string out = url;
  if (CURLU* parsed = curl_url()) {
    char* host = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
      out = host;
    }
    curl_free(host);
    curl_url_cleanup(parsed);
  }
  return out;
}

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

TextReply request_failed(std::string text) { return {fail(std::move(text)), false}; }
TextReply body_failed(std::string text) { return {fail(std::move(text)), true}; }

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (stays_unencoded(c)) {
      out.push_back(ch);
    } else {
      const char escaped[] = {'%', HEX[c >> 4], HEX[c & 0x0F]};
      out.append(escaped, 3);
    }
  }
  return out;
}

std::string url_with_query(std::string_view url,
                           const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  std::string out(url);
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
  https_global_init();
  const std::string host = host_of(request.url);
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return request_failed(fmt::format("{}: could not start the request", host));

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const std::string& h : request.headers) {
    curl_slist* grown = curl_slist_append(headers.get(), h.c_str());
    if (grown == nullptr) return request_failed(fmt::format("{}: out of memory", host));
    headers.release();
    headers.reset(grown);
  }

  Exchange x;
  x.cap = request.max_body;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM in a threaded program
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.extra_ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.extra_ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // The page is large and compresses well; the cap applies to the decoded body.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // An error status counts before anything about its body.
  if (x.final_head && status >= 400 && status <= 599) return request_failed(fmt::format("{}: HTTP {}", host, status));
  if (x.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
    return body_failed(fmt::format("{}: reply larger than {} bytes", host, request.max_body));
  }
  if (rc != CURLE_OK) {
    std::string text = fmt::format("{}: {}", host, one_line(error[0] != '\0' ? error : curl_easy_strerror(rc)));
    return x.final_head ? body_failed(std::move(text)) : request_failed(std::move(text));
  }
  if (status >= 400 && status <= 599) return request_failed(fmt::format("{}: HTTP {}", host, status));
  if (!is_valid_utf8(x.body)) return body_failed(fmt::format("{}: the reply is not UTF-8 text", host));
  return {std::move(x.body), false};
}

}  // namespace lorvey
