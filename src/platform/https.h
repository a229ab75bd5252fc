#pragma once
// One HTTPS GET over libcurl, for the release check and the video search:
// certificate checks on against the system's store, https only (redirects
// too), one time-out for the whole exchange, a cap on the body, and a fresh
// handle per request so nothing is shared between threads.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/text.h"

namespace lorvey {

struct HttpsGet {
  std::string url;                           // must be https://
  std::vector<std::string> headers;          // "Name: value", sent as given
  std::chrono::milliseconds timeout{10000};  // the whole exchange, redirects included
  std::size_t max_body = 10 * 1024 * 1024;   // a longer body fails the request
  std::string extra_ca_file;                 // trusted beside the system's store; tests only
};

// The body of the final reply. Fails, with one line saying why, on any
// transport or certificate failure, the time-out, a body over the cap, and
// a status from 400 to 599.
Result<Bytes> https_get(const HttpsGet& request);

// One exchange under https_get's rules, left for the caller to judge, for
// callers that must tell a failed request from a body that could not be read.
struct HttpsExchange {
  std::string host;         // the URL's host, for messages
  std::string failure;      // one line when the request could not start, the
                            // body passed the cap, or the transport failed
  bool over_cap = false;    // that failure was the body passing the cap
  bool final_head = false;  // the headers of the final reply arrived whole
  long status = 0;          // of the final reply; 0 when none came
  Bytes body;
};

// `compressed` asks for a compressed transfer; the cap then applies to the
// decoded body.
HttpsExchange https_exchange(const HttpsGet& request, bool compressed = false);

inline bool is_error_status(long status) { return status >= 400 && status <= 599; }

// "<host>: HTTP <status>"
std::string status_failure(const HttpsExchange& exchange);

}  // namespace lorvey
