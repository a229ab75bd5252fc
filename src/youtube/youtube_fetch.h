#pragma once
// What the video search needs of HTTPS beyond platform/https.h: query pairs
// percent-encoded as UTF-8, and a text GET that tells a failed request from
// a reply whose body could not be read.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/https.h"

namespace lorvey {

// Letters, digits and - . _ ~ ! * ( ) stay; every other byte becomes %XX
// with upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

// `url` followed by "?" and the pairs as key=value joined by "&", both
// sides percent-encoded, in the order given.
std::string url_with_query(std::string_view url,
                           const std::vector<std::pair<std::string_view, std::string_view>>& pairs);

struct TextReply {
  Result<std::string> text = fail("");  // the body as UTF-8 text, or a one-line description
  // Set on a failure that came after the server's reply had started: body
  // too long, broken off or timed out, or not UTF-8.
  bool body_failed = false;
};

// A GET with https_get's rules (https only, certificate checks, one
// time-out, a body cap, 400 to 599 as failures) whose body must be UTF-8.
TextReply https_get_text(const HttpsGet& request);

}  // namespace lorvey
