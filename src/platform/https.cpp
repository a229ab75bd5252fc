#include "platform/https.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace lorvey {

namespace {

constexpr long MAX_REDIRECTS = 5;

struct Sink {
  Bytes body;
  std::size_t cap = 0;
  bool over_cap = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (n > sink->cap - sink->body.size()) {
    sink->over_cap = true;
    return 0;  // makes libcurl stop with a write error
  }
  sink->body.append(data, n);
  return n;
}

// The URL's host for messages; the whole URL when it does not parse.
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

}  // namespace

void https_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<Bytes> https_get(const HttpsGet& request) {
  https_global_init();
  const std::string host = host_of(request.url);
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return fail(fmt::format("{}: could not start the request", host));

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const std::string& h : request.headers) {
    curl_slist* grown = curl_slist_append(headers.get(), h.c_str());
    if (grown == nullptr) return fail(fmt::format("{}: out of memory", host));
    headers.release();
    headers.reset(grown);
  }

  Sink sink;
  sink.cap = request.max_body;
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
  // Replaces the bundle file only; the system's certificate folder stays.
  if (!request.extra_ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.extra_ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  const CURLcode rc = curl_easy_perform(c);
  if (sink.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
    return fail(fmt::format("{}: reply larger than {} bytes", host, request.max_body));
  }
  if (rc != CURLE_OK) {
    return fail(fmt::format("{}: {}", host, one_line(error[0] != '\0' ? error : curl_easy_strerror(rc))));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400 && status <= 599) return fail(fmt::format("{}: HTTP {}", host, status));
  return std::move(sink.body);
}

}  // namespace lorvey
