#pragma once
// Tests only: plays a libcurl that refuses an option, which no libcurl
// at hand does.

#include <curl/curl.h>

namespace lorvey {

using CurlSetopt = decltype(&curl_easy_setopt);

// Stands in for curl_easy_setopt in the requests that follow; nullptr
// gives libcurl's own back.
void replace_curl_setopt(CurlSetopt setopt);

}  // namespace lorvey
