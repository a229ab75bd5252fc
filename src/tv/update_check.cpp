/*
 * Fetches a release description once and, if its tag is a higher version than the program's own,
 * stores that version in SharedState and requests a repaint. The reply goes through release_tag,
 * then parse_version, then a list comparison. A failure at any of these stages leaves the shared
 * state as it was.
 */
#include "tv/update_check.h"

#include <utility>

#include "base/text.h"
#include "platform/https.h"

namespace lorvey {

namespace {
constexpr std::string_view TAG_MEMBER = "\"tag_name\"";

// The release API refuses requests without a User-Agent.
std::string update_user_agent() { return "User-Agent: lorvey-remote/" + std::string(OWN_VERSION); }
}  // namespace

// One part that fails to parse voids the whole text, so half a version is never compared.
std::optional<std::vector<std::uint32_t>> parse_version(std::string_view text) {
  std::vector<std::uint32_t> out;
  while (true) {
    const std::size_t dot = text.find('.');
    const auto number = parse_u32_plus(text.substr(0, dot));
    if (!number) return std::nullopt;
    out.push_back(*number);
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

// The result is a view into body, which must outlive it.
std::optional<std::string_view> release_tag(std::string_view body) {
  const std::size_t member = body.find(TAG_MEMBER);
  if (member == std::string_view::npos) return std::nullopt;
  std::string_view rest = body.substr(member + TAG_MEMBER.size());
  // Ends the search at the next tag_name, so a later member's value is not taken for this one's.
  rest = rest.substr(0, rest.find(TAG_MEMBER));
  const std::size_t open = rest.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(open + 1);
  return rest.substr(0, rest.find('"'));
}

std::optional<std::string> newer_version(std::string_view body, std::string_view own) {
  auto tag = release_tag(body);
  if (!tag) return std::nullopt;
  while (!tag->empty() && tag->front() == 'v') tag->remove_prefix(1);
  // Tag "v1.10.0" against own "1.9.3" compares {1, 9, 3} with {1, 10, 0}; 9 < 10 decides, and
  // "1.10.0" is returned.
  const auto theirs = parse_version(*tag);
  const auto ours = parse_version(own);
  // Element by element; a list that is a prefix of the other is older.
  if (!theirs || !ours || !(*ours < *theirs)) return std::nullopt;
  return std::string(*tag);
}

void update_check(CoreHandle core, UpdateCheckOptions options) {
  HttpsGet request;
  request.url = std::move(options.url);
  request.headers = {"Accept: application/vnd.github+json", update_user_agent()};
  request.timeout = options.timeout;
  request.max_body = RELEASE_BODY_CAP;
  request.extra_ca_file = std::move(options.extra_ca_file);
  const Result<Bytes> body = https_get(request);
  if (!body) return;
  auto version = newer_version(*body);
  if (!version) return;
  {
    // This lock ends with the block, before the repaint request.
    auto state = core.shared->lock();
    state->update_version = std::move(*version);
  }
  request_repaint(*core.shared);
}

}  // namespace lorvey
