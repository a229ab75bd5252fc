// Times the video search's JSON reader on a 1 MB results page made here, in
// the shape the site's pages have (deep renderer objects, long tracking
// strings, escaped URLs, a few non-ASCII titles): cutting the JSON out of
// the page and reading it whole, then collecting the videos from the tree.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "youtube/json_page.h"
#include "youtube/youtube_search.h"

namespace {

// One search result as the site nests it; @ID@, @TITLE@ and @N@ are filled in.
constexpr std::string_view RENDERER = R"({"videoRenderer":{"videoId":"@ID@","thumbnail":{"thumbnails":[
{"url":"https://i.ytimg.com/vi/@ID@/hq720.jpg?sqp=-oaymwEcCOgCEMoBSFXyq4qpAw4IARUAAIhCGAFwAcABBg==\u0026rs=AOn4CLD@N@xq","width":360,"height":202},
{"url":"https://i.ytimg.com/vi/@ID@/hq720.jpg?sqp=-oaymwEcCNAFEJQDSFXyq4qpAw4IARUAAIhCGAFwAcABBg==\u0026rs=AOn4CLB@N@zz","width":720,"height":404}]},
"title":{"runs":[{"text":"@TITLE@"}],"accessibility":{"accessibilityData":{"label":"@TITLE@ by Some Channel 1,234,567 views 3 years ago 4 minutes, 5 seconds"}}},
"longBylineText":{"runs":[{"text":"Some Channel","navigationEndpoint":{"clickTrackingParams":"CPcBENwwGAAiEwiAq4Lk7ZSDAxVYSUEAHQxIDR4=","commandMetadata":{"webCommandMetadata":{"url":"/@somechannel","webPageType":"WEB_PAGE_TYPE_CHANNEL","rootVe":3611,"apiUrl":"/youtubei/v1/browse"}},"browseEndpoint":{"browseId":"UCabcdefghijklmnopqrstu@N@","canonicalBaseUrl":"/@somechannel"}}}]},
"publishedTimeText":{"simpleText":"3 years ago"},
"lengthText":{"accessibility":{"accessibilityData":{"label":"4 minutes, 5 seconds"}},"simpleText":"4:05"},
"viewCountText":{"simpleText":"1,234,567 views"},
"navigationEndpoint":{"clickTrackingParams":"CPcBENwwGAAiEwiAq4Lk7ZSDAxVYSUEAHQxIDR4yBnNlYXJjaFIEdGVzdJoBAxD0JA==","commandMetadata":{"webCommandMetadata":{"url":"/watch?v=@ID@\u0026pp=ygUEdGVzdA%3D%3D","webPageType":"WEB_PAGE_TYPE_WATCH","rootVe":3832}},
"watchEndpoint":{"videoId":"@ID@","params":"qgMEdGVzdLoDCgjm9dXW7o2QwnC6AwoIp-CX2f6J7rQwugMKCJiQ0fTBsorP0QE%3D","playerParams":"8AEBoAMBqAMByAMB","watchEndpointSupportedOnesieConfig":{"html5PlaybackOnesieConfig":{"commonConfig":{"url":"https://rr3---sn-4g5ednsl.googlevideo.com/initplayback?source=youtube\u0026oeis=1\u0026c=WEB\u0026oad=3200\u0026ovd=3200\u0026oaad=11000\u0026oavd=11000\u0026ocs=700\u0026oewis=1\u0026oputc=1\u0026ofpcc=1\u0026msp=1\u0026odepv=1\u0026id=@N@\u0026ip=0.0.0.0\u0026initcwndbps=1000000\u0026mt=1700000000\u0026oweuc="}}}}},
"badges":[{"metadataBadgeRenderer":{"style":"BADGE_STYLE_TYPE_SIMPLE","label":"4K","trackingParams":"CPcBENwwGAAiEwiAq4Lk7ZSDAxVYSUEAHQxIDR4="}}],
"ownerBadges":[{"metadataBadgeRenderer":{"icon":{"iconType":"CHECK_CIRCLE_THICK"},"style":"BADGE_STYLE_TYPE_VERIFIED","tooltip":"Verified","trackingParams":"CPcBENwwGAAiEwiAq4Lk7ZSDAxVYSUEAHQxIDR4=","accessibilityData":{"label":"Verified"}}}],
"ownerText":{"runs":[{"text":"Some Channel","navigationEndpoint":{"clickTrackingParams":"CPcBENwwGAAiEwiAq4Lk7ZSDAxVYSUEAHQxIDR4=","commandMetadata":{"webCommandMetadata":{"url":"/@somechannel","webPageType":"WEB_PAGE_TYPE_CHANNEL","rootVe":3611,"apiUrl":"/youtubei/v1/browse"}},"browseEndpoint":{"browseId":"UCabcdefghijklmnopqrstu@N@","canonicalBaseUrl":"/@somechannel"}}}]},
"shortBylineText":{"runs":[{"text":"Some Channel"}]},
"trackingParams":"CPcBENwwGAAiEwiAq4Lk7ZSDAxVYSUEAHQxIDR5AqNyG7JDq-pTaAQ==","showActionMenu":false,
"shortViewCountText":{"accessibility":{"accessibilityData":{"label":"1.2 million views"}},"simpleText":"1.2M views"},
"menu":{"menuRenderer":{"items":[{"menuServiceItemRenderer":{"text":{"runs":[{"text":"Add to queue"}]},"icon":{"iconType":"ADD_TO_QUEUE_TAIL"},"serviceEndpoint":{"clickTrackingParams":"CPoBEP6YBBgMIhMIgKuC5O2UgwMVWElBAB0MSA0e","commandMetadata":{"webCommandMetadata":{"sendPost":true}},"signalServiceEndpoint":{"signal":"CLIENT_SIGNAL","actions":[{"clickTrackingParams":"CPoBEP6YBBgMIhMIgKuC5O2UgwMVWElBAB0MSA0e","addToPlaylistCommand":{"openMiniplayer":true,"videoId":"@ID@","listType":"PLAYLIST_EDIT_LIST_TYPE_QUEUE","onCreateListCommand":{"clickTrackingParams":"CPoBEP6YBBgMIhMIgKuC5O2UgwMVWElBAB0MSA0e","commandMetadata":{"webCommandMetadata":{"sendPost":true,"apiUrl":"/youtubei/v1/playlist/create"}},"createPlaylistServiceEndpoint":{"videoIds":["@ID@"],"params":"CAQ%3D"}},"videoIds":["@ID@"]}}]}},"trackingParams":"CPoBEP6YBBgMIhMIgKuC5O2UgwMVWElBAB0MSA0e"}},
{"menuServiceItemDownloadRenderer":{"serviceEndpoint":{"clickTrackingParams":"CPkBENGqBRgNIhMIgKuC5O2UgwMVWElBAB0MSA0e","offlineVideoEndpoint":{"videoId":"@ID@","onAddCommand":{"clickTrackingParams":"CPkBENGqBRgNIhMIgKuC5O2UgwMVWElBAB0MSA0e","getDownloadActionCommand":{"videoId":"@ID@","params":"CAIQAA%3D%3D"}}}},"trackingParams":"CPkBENGqBRgNIhMIgKuC5O2UgwMVWElBAB0MSA0e"}}],"trackingParams":"CPcBENwwGAAiEwiAq4Lk7ZSDAxVYSUEAHQxIDR4=","accessibility":{"accessibilityData":{"label":"Action menu"}}}},
"channelThumbnailSupportedRenderers":{"channelThumbnailWithLinkRenderer":{"thumbnail":{"thumbnails":[{"url":"https://yt3.ggpht.com/ytc/AIdro_k@N@=s68-c-k-c0x00ffffff-no-rj","width":68,"height":68}]},"navigationEndpoint":{"browseEndpoint":{"browseId":"UCabcdefghijklmnopqrstu@N@","canonicalBaseUrl":"/@somechannel"}},"accessibility":{"accessibilityData":{"label":"Go to channel"}}}},
"thumbnailOverlays":[{"thumbnailOverlayTimeStatusRenderer":{"text":{"accessibility":{"accessibilityData":{"label":"4 minutes, 5 seconds"}},"simpleText":"4:05"},"style":"DEFAULT"}},{"thumbnailOverlayToggleButtonRenderer":{"isToggled":false,"untoggledIcon":{"iconType":"WATCH_LATER"},"toggledIcon":{"iconType":"CHECK"},"untoggledTooltip":"Watch later","toggledTooltip":"Added","untoggledServiceEndpoint":{"clickTrackingParams":"CPgBEPnnAxgCIhMIgKuC5O2UgwMVWElBAB0MSA0e","commandMetadata":{"webCommandMetadata":{"sendPost":true,"apiUrl":"/youtubei/v1/browse/edit_playlist"}},"playlistEditEndpoint":{"playlistId":"WL","actions":[{"addedVideoId":"@ID@","action":"ACTION_ADD_VIDEO"}]}},"trackingParams":"CPgBEPnnAxgCIhMIgKuC5O2UgwMVWElBAB0MSA0e"}},{"thumbnailOverlayNowPlayingRenderer":{"text":{"runs":[{"text":"Now playing"}]}}}],
"detailedMetadataSnippets":[{"snippetText":{"runs":[{"text":"A snippet of the description with "},{"text":"test","bold":true},{"text":" in it, caf\u00e9 \u2014 and more text here to make it as long as the real ones are\u2026"}]},"snippetHoverText":{"runs":[{"text":"From the video description"}]},"maxOneLine":false}],
"searchVideoResultEntityKey":"EgtkUXc0dzlXZ1hjUSDnAigB@N@","avatar":{"decoratedAvatarViewModel":{"avatar":{"avatarViewModel":{"image":{"sources":[{"url":"https://yt3.ggpht.com/ytc/AIdro_k@N@=s68-c-k-c0x00ffffff-no-rj","width":68,"height":68}]},"avatarImageSize":"AVATAR_SIZE_M"}},"a11yLabel":"Go to channel Some Channel"}}}})";

const char* const TITLES[] = {
    "Test video number @N@ \u2013 the full session",
    "Caf\u00e9 m\u00fcsic to study to #@N@",
    "Raw UTF-8 title: 東京の夜 ★ @N@",
    "Plain title @N@ with \\\"quotes\\\" and a back\\\\slash",
};

// The search goes on behind the text just put in, so a replacement that contains the searched text
// is not replaced again and cannot loop. The searched text must not be empty: an empty one matches
// at every position, and the string would grow without end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// json_bytes is a lower bound, not an exact size. Records are added whole until the JSON reaches
// it, so the page ends up larger by part of a record, the closing text and the HTML around it.
std::string make_page(std::size_t json_bytes) {
  std::string json =
      R"({"responseContext":{"serviceTrackingParams":[{"service":"GFEEDBACK","params":[{"key":"logged_in","value":"0"}]}]},"estimatedResults":"12345678","contents":{"twoColumnSearchResultsRenderer":{"primaryContents":{"sectionListRenderer":{"contents":[{"itemSectionRenderer":{"contents":[)";
  // The size is checked before each record, so a json_bytes smaller than the opening text gives a
  // page with an empty result list.
  for (int n = 0; json.size() < json_bytes; ++n) {
    std::string one(RENDERER);
    const std::string number = std::to_string(n);
    // Zero padding keeps each id at 11 characters, so 42 becomes vid00000042. The number may have
    // at most 8 digits, since 8 - number.size() is unsigned and would wrap to a huge count.
    const std::string id = "vid" + std::string(8 - number.size(), '0') + number;
    // Titles go in first because they contain @N@ themselves, which the last pass then fills. With
    // @N@ replaced before @TITLE@, the marker would stay in the titles. Record 5 takes TITLES[1],
    // and its title ends in #5.
    replace_all(one, "@TITLE@", TITLES[n % 4]);
    replace_all(one, "@ID@", id);
    replace_all(one, "@N@", std::to_string(n));
    // The comma goes in front of each record but the first, as JSON allows none after the last.
    if (n) json += ',';
    json += one;
  }
  // The leading brackets close, from the inside out, the lists and objects opened before the loop,
  // up to "contents". The remaining keys then belong to the outermost object, which the last brace
  // closes. A change to the nesting in the opening text has to be matched here.
  json +=
      R"(]}}]}}}},"trackingParams":"CAAQvGkiEwjA2b3x","topbar":{"desktopTopbarRenderer":{"logo":{"topbarLogoRenderer":{"iconImage":{"iconType":"YOUTUBE_LOGO"}}}}}})";
  // Another script with an object literal of its own stands before the results, so the first brace
  // in the page is not where the wanted JSON starts.
  std::string page = "<!DOCTYPE html><html><head><script>var ytcfg = {\"EXPERIMENT_FLAGS\": {}};</script></head><body>";
  page += "<script nonce=\"x\">var ytInitialData = ";
  page += json;
  // More script follows the JSON, with braces and quotes of its own, so the last closing brace in
  // the page is not the end of the JSON either.
  page += ";</script><script>if (window.ytcsi) {window.ytcsi.tick(\"pdr\", null, '');}</script></body></html>";
  return page;
}

// Takes the values by copy, so sorting leaves the caller's list in the order it was measured. The
// position is rounded to the nearest one: with 300 values, p = 0.5 gives 149.5 + 0.5 = index 150,
// and p = 0.99 gives 296.01 + 0.5, cut to 296. The list must not be empty, because size() - 1
// would wrap; main makes sure of that by refusing fewer than one round.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so such an argument ends with code 2 like a zero
  // or negative count.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  if (rounds < 1) return 2;
  // The page is built once, outside the timed part, and each round reads the same text.
  const std::string page = make_page(1000 * 1000);
  const double megabytes = static_cast<double>(page.size()) / 1e6;

  std::vector<double> read_ms, collect_ms;
  std::size_t videos = 0;
  // Rounds -10 to -1 do the full work, but their times are dropped below.
  for (int i = -10; i < rounds; ++i) {  // ten warm-up rounds
    const auto start = std::chrono::steady_clock::now();
    const auto json = lorvey::results_json_from_page(page);
    const auto read = std::chrono::steady_clock::now();
    // The check comes after the second time stamp, so it is not part of the reading time. A page
    // that can't be read ends the run, since its times would mean nothing.
    if (!json) {
      std::fprintf(stderr, "the made-up page did not read\n");
      return 1;
    }
    // A new list in each round makes the collecting time include growing it from empty. The tree
    // and the list are destroyed at the end of the round, after the last time stamp, so freeing
    // them is in neither figure.
    std::vector<lorvey::VideoResult> results;
    lorvey::collect_video_results(*json, results);
    const auto collected = std::chrono::steady_clock::now();
    // Overwritten each round; the printed count is that of the last one.
    videos = results.size();
    if (i < 0) continue;
    read_ms.push_back(std::chrono::duration<double, std::milli>(read - start).count());
    collect_ms.push_back(std::chrono::duration<double, std::milli>(collected - read).count());
  }
  const double median = percentile(read_ms, 0.5), p99 = percentile(read_ms, 0.99);
  std::printf("results page of %.2f MB, %d rounds, %zu videos collected\n", megabytes, rounds, videos);
  // Megabytes divided by milliseconds, times 1000, is MB/s: 1 MB in 2.5 ms is 400 MB/s. The p99
  // speed comes from the slow end of the times, so it is the lower of the two.
  std::printf("  cut + read JSON: median %7.3f ms (%6.0f MB/s)   p99 %7.3f ms (%6.0f MB/s)\n", median,
              megabytes / median * 1000, p99, megabytes / p99 * 1000);
  std::printf("  collect videos:  median %7.3f ms   p99 %7.3f ms\n", percentile(collect_ms, 0.5),
              percentile(collect_ms, 0.99));
  // The budget is printed for the reader to compare and does not change the exit code. For a page
  // of 1 MB, 200 MB/s means 5 ms.
  std::printf("  budget: reading at least 200 MB/s\n");
  return 0;
}
