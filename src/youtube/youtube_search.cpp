/*
 * Runs one video search from request to messages: fetch the results page, take its embedded JSON,
 * walk it for video renderers, send the list, then fetch and send each thumbnail in list order.
 * read_results_page owns the retries and settles on either a list or one error sentence, which
 * travel in the same message. The list goes out before the first thumbnail request, so slow images
 * don't hold it back. A send that fails ends the thread's work at once, with no redraw asked for.
 */
#include "youtube/youtube_search.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/https.h"
#include "youtube/json_page.h"
#include "youtube/youtube_fetch.h"

namespace lorvey {

namespace {

// What a desktop browser sends, so the site serves its ordinary page; the
// consent cookie skips the consent interstitial.
const std::vector<std::string> PAGE_HEADERS = {
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0 Safari/537.36",
    "Accept-Language: en-US,en;q=0.8",
    "Cookie: CONSENT=YES+1",
};

// A missing member gives an empty string, the same as empty text, and add_candidate's fallbacks
// rely on that.
std::string member_text(const JsonValue& object, std::string_view key) {
  const JsonValue* member = object.find(key);
  return member != nullptr ? json_text(*member) : std::string();
}

// Lower-casing for the "view" test may stay ASCII: no other character
// lower-cases to one of its letters.
std::string complete_views(std::string views) {
  // "1.2M" becomes "1.2M views", while "1.2M Views", "300 watching" and an empty count stay as
  // they are. The test for "watching" is case-sensitive.
  if (!views.empty() && ascii_lower(views).find("view") == std::string::npos &&
      views.find("watching") == std::string::npos) {
    views += " views";
  }
  return views;
}

void add_candidate(const JsonValue& renderer, std::vector<VideoResult>& results) {
  const JsonValue* id_value = renderer.find("videoId");
  const std::string* id = id_value != nullptr ? id_value->as_string() : nullptr;
  if (id == nullptr || !is_video_id(*id)) return;
  // A linear search is enough, as the list holds at most MAX_VIDEO_RESULTS entries when it is
  // filled from empty. The first renderer of an id wins, and later ones don't update its texts.
  for (const VideoResult& known : results)
    if (known.video_id == *id) return;
  if (results.size() >= MAX_VIDEO_RESULTS) return;

  VideoResult video;
  video.video_id = *id;
  std::string views = member_text(renderer, "shortViewCountText");
  if (views.empty()) views = member_text(renderer, "viewCountText");
  video.views = complete_views(std::move(views));
  video.channel = member_text(renderer, "ownerText");
  if (video.channel.empty()) video.channel = member_text(renderer, "longBylineText");
  video.title = member_text(renderer, "title");
  video.length = member_text(renderer, "lengthText");
  results.push_back(std::move(video));
}

Result<std::vector<VideoResult>> read_results_page(const std::string& query, const YoutubeEndpoints& endpoints) {
  HttpsGet get;
  get.url = url_with_query(endpoints.site + "/results", {{"hl", "en"}, {"search_query", query}});
  get.headers = PAGE_HEADERS;
  get.timeout = endpoints.timeout;
  get.max_body = MAX_RESULTS_PAGE;
  get.extra_ca_file = endpoints.extra_ca_file;

  std::string sentence;
  // The same request is sent again at once after a failure of any kind. The sentence is
  // overwritten each time, so the caller sees the last attempt's failure. Usable JSON ends the
  // loop even when it holds no videos, so an empty list is a success.
  for (int attempt = 0; attempt < RESULTS_PAGE_ATTEMPTS; ++attempt) {
    TextReply reply = https_get_text(get);
    if (!reply.text) {
      sentence = reply.body_failed ? fmt::format("Couldn't read YouTube's reply: {}", reply.text.error())
                                   : fmt::format("Couldn't reach YouTube: {}", reply.text.error());
      continue;
    }
    const std::optional<JsonValue> json = results_json_from_page(*reply.text);
    if (!json) {
      sentence = PAGE_CHANGED_TEXT;
      continue;
    }
    std::vector<VideoResult> results;
    collect_video_results(*json, results);
    return results;
  }
  return fail(std::move(sentence));
}

void repaint(const YoutubeSearchJob& job) {
  if (job.repaint) job.repaint();
}

}  // namespace

void collect_video_results(const JsonValue& value, std::vector<VideoResult>& results) {
  if (const JsonArray* items = value.as_array()) {
    for (const JsonValue& item : *items) collect_video_results(item, results);
  } else if (const JsonObject* members = value.as_object()) {
    for (const auto& [key, member] : *members) {
      // A "videoRenderer" that is not an object is walked like any other member. The recursion
      // goes as deep as the value is nested.
      if (key == "videoRenderer" && member.as_object() != nullptr) {
        add_candidate(member, results);
      } else {
        collect_video_results(member, results);
      }
    }
  }
}

void youtube_search(YoutubeSearchJob job) { youtube_search(std::move(job), YoutubeEndpoints{}); }

void youtube_search(YoutubeSearchJob job, const YoutubeEndpoints& endpoints) {
  Result<std::vector<VideoResult>> outcome = read_results_page(job.query, endpoints);
  // The ids are copied out first because the send below moves the whole outcome away. After a
  // failed search the list stays empty, and the thread ends after its one message.
  std::vector<std::string> ids;
  if (outcome) {
    for (const VideoResult& video : *outcome) ids.push_back(video.video_id);
  }
  if (!job.results_tx.send(YoutubeMessage{job.generation, yt::Results{std::move(outcome)}})) return;
  repaint(job);

  for (std::string& id : ids) {
    HttpsGet get;
    get.url = fmt::format("{}/vi/{}/mqdefault.jpg", endpoints.thumbnails, id);
    get.timeout = endpoints.timeout;
    get.max_body = MAX_THUMBNAIL;
    get.extra_ca_file = endpoints.extra_ca_file;
    Result<Bytes> image = https_get(get);
    if (!image) continue;  // a missing thumbnail only leaves its row without a picture
    auto bytes = std::make_shared<const Bytes>(std::move(image).value());
    // The id may be moved out here: its URL is already built, and this pass of the loop was its
    // last use.
    if (!job.results_tx.send(YoutubeMessage{job.generation, yt::Thumbnail{std::move(id), std::move(bytes)}})) return;
    repaint(job);
  }
}

}  // namespace lorvey
