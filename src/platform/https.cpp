#include "platform/https.h"
#include "platform/curl_seam.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace lorvey {

namespace {

constexpr long MAX_REDIRECTS = 5;

// libcurl and the 29 libraries under it are opened on the first
// request, not at exec: a window that never asks for HTTPS starts without
// them, and the update check and the video search ask from their threads.
// So the program's ELF names no libcurl: it needs libcurl.so.4 (Debian's
// libcurl4) at run time, which the README and the install rules say.
struct CurlApi {
  std::string missing;  // why it could not be opened; empty when it was
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_free) free = nullptr;
};

template <class F>
bool bind_symbol(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(lib, name));
  return out != nullptr;
}

CurlApi open_curl() {
  CurlApi c;
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);  // never closed: TLS libraries end at exit
  if (!lib) {
    const char* why = dlerror();
    c.missing = fmt::format("libcurl could not be loaded ({})", why ? why : "unknown error");
    return c;
  }
  const bool all =
      bind_symbol(lib, "curl_global_init", c.global_init) && bind_symbol(lib, "curl_easy_init", c.easy_init) &&
      bind_symbol(lib, "curl_easy_cleanup", c.easy_cleanup) && bind_symbol(lib, "curl_easy_setopt", c.easy_setopt) &&
      bind_symbol(lib, "curl_easy_perform", c.easy_perform) && bind_symbol(lib, "curl_easy_getinfo", c.easy_getinfo) &&
      bind_symbol(lib, "curl_easy_strerror", c.easy_strerror) &&
      bind_symbol(lib, "curl_slist_append", c.slist_append) &&
      bind_symbol(lib, "curl_slist_free_all", c.slist_free_all) && bind_symbol(lib, "curl_url", c.url) &&
      bind_symbol(lib, "curl_url_set", c.url_set) && bind_symbol(lib, "curl_url_get", c.url_get) &&
      bind_symbol(lib, "curl_url_cleanup", c.url_cleanup) && bind_symbol(lib, "curl_free", c.free);
  if (!all) {
    c = CurlApi{};
    c.missing = "libcurl is too old (a function is missing)";
    return c;
  }
  if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    c = CurlApi{};
    c.missing = "libcurl could not start";
  }
  return c;
}

// Opened once, by the first caller, on whichever thread asks.
const CurlApi& curl_api() {
  static const CurlApi api = open_curl();
  return api;
}

struct Collected {
  HttpsExchange* out = nullptr;
  std::size_t cap = 0;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* c = static_cast<Collected*>(user);
  Bytes& body = c->out->body;
  const std::size_t n = size * count;
  if (n > c->cap - body.size()) {
    c->out->over_cap = true;
    return 0;  // makes libcurl stop with a write error
  }
  body.append(data, n);
  return n;
}

// Tracks the status line of each reply so a caller can tell whether the
// final reply's head had arrived when something failed.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  HttpsExchange* x = static_cast<Collected*>(user)->out;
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

// The URL's host for messages; the whole URL when it does not parse.
std::string host_of(const CurlApi& api, const std::string& url) {
  std::string out = url;
  if (!api.missing.empty()) return out;
  if (CURLU* parsed = api.url()) {
    char* host = nullptr;
    if (api.url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        api.url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
      out = host;
    }
    api.free(host);
    api.url_cleanup(parsed);
  }
  return out;
}

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::atomic<CurlSetopt> replaced_setopt{nullptr};

// Hands options to libcurl until one is refused; `refused` then names it
// and says why, and the rest are not handed.
struct CurlOptions {
  CURL* curl;
  CurlSetopt setopt;
  decltype(&curl_easy_strerror) strerror;
  std::string refused;

  template <class T>
  void operator()(CURLoption option, const char* name, T value) {
    if (!refused.empty()) return;
    if (const CURLcode rc = setopt(curl, option, value); rc != CURLE_OK)
      refused = fmt::format("CURLOPT_{}: {}", name, strerror(rc));
  }
};

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_api().easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_api().slist_free_all(list); }
};

}  // namespace

HttpsExchange https_exchange(const HttpsGet& request, bool compressed) {
  const CurlApi& api = curl_api();
  HttpsExchange x;
  x.host = host_of(api, request.url);
  if (!api.missing.empty()) {
    x.failure = fmt::format("{}: {}", x.host, api.missing);
    return x;
  }
  std::unique_ptr<CURL, EasyDeleter> curl(api.easy_init());
  if (!curl) {
    x.failure = fmt::format("{}: could not start the request", x.host);
    return x;
  }

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const std::string& h : request.headers) {
    curl_slist* grown = api.slist_append(headers.get(), h.c_str());
    if (grown == nullptr) {
      x.failure = fmt::format("{}: out of memory", x.host);
      return x;
    }
    headers.release();
    headers.reset(grown);
  }

  Collected collected{&x, request.max_body};
  char error[CURL_ERROR_SIZE] = {};
  const CurlSetopt replaced = replaced_setopt.load();
  CurlOptions set{curl.get(), replaced ? replaced : api.easy_setopt, api.easy_strerror, {}};
  set(CURLOPT_URL, "URL", request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "PROTOCOLS_STR", "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "REDIR_PROTOCOLS_STR", "https");
  set(CURLOPT_FOLLOWLOCATION, "FOLLOWLOCATION", 1L);
  set(CURLOPT_MAXREDIRS, "MAXREDIRS", MAX_REDIRECTS);
  set(CURLOPT_NOSIGNAL, "NOSIGNAL", 1L);  // no SIGALRM in a threaded program
  set(CURLOPT_TIMEOUT_MS, "TIMEOUT_MS", static_cast<long>(request.timeout.count()));
  set(CURLOPT_SSL_VERIFYPEER, "SSL_VERIFYPEER", 1L);
  set(CURLOPT_SSL_VERIFYHOST, "SSL_VERIFYHOST", 2L);
  // Replaces the bundle file only; the system's certificate folder stays.
  if (!request.extra_ca_file.empty()) set(CURLOPT_CAINFO, "CAINFO", request.extra_ca_file.c_str());
  set(CURLOPT_HTTPHEADER, "HTTPHEADER", headers.get());
  if (compressed) set(CURLOPT_ACCEPT_ENCODING, "ACCEPT_ENCODING", "");
  set(CURLOPT_MAXFILESIZE_LARGE, "MAXFILESIZE_LARGE", static_cast<curl_off_t>(request.max_body));
  set(CURLOPT_WRITEFUNCTION, "WRITEFUNCTION", on_body);
  set(CURLOPT_WRITEDATA, "WRITEDATA", &collected);
  set(CURLOPT_HEADERFUNCTION, "HEADERFUNCTION", on_header);
  set(CURLOPT_HEADERDATA, "HEADERDATA", &collected);
  set(CURLOPT_ERRORBUFFER, "ERRORBUFFER", error);
  // Every option is a rule of the exchange (https only, the cap, the
  // time-out): a libcurl that refuses one does not get the request.
  if (!set.refused.empty()) {
    x.failure = fmt::format("{}: libcurl refused an option ({})", x.host, set.refused);
    return x;
  }

  const CURLcode rc = api.easy_perform(curl.get());
  x.status = 0;
  api.easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &x.status);
  if (x.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
    x.over_cap = true;
    x.failure = fmt::format("{}: reply larger than {} bytes", x.host, request.max_body);
  } else if (rc != CURLE_OK) {
    x.failure = fmt::format("{}: {}", x.host, one_line(error[0] != '\0' ? error : api.easy_strerror(rc)));
  }
  return x;
}

void replace_curl_setopt(CurlSetopt setopt) { replaced_setopt.store(setopt); }

std::string status_failure(const HttpsExchange& exchange) {
  return fmt::format("{}: HTTP {}", exchange.host, exchange.status);
}

Result<Bytes> https_get(const HttpsGet& request) {
  HttpsExchange x = https_exchange(request);
  if (!x.failure.empty()) return fail(std::move(x.failure));
  if (is_error_status(x.status)) return fail(status_failure(x));
  return std::move(x.body);
}

}  // namespace lorvey
