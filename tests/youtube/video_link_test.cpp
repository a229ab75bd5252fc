/*
 * Checks what counts as a video id and which id, if any, a pasted text leads to. One table puts
 * strings through is_video_id; the other puts bare ids and links through video_id_from_link. Both
 * are plain input and answer pairs with no shared state, so a new rule is covered by adding a row.
 */
#include "youtube/video_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lorvey {
namespace {

// Eleven characters, the length both tables accept. Neighbouring rows cut it to ten or stretch it
// to twelve, to hit both sides of the limit.
const std::string ID = "dQw4w9WgXcQ";
const std::string SITE(SITE_HOST);
const std::string SHORT(SHORT_LINK_HOST);
const std::string EMBED(EMBED_HOST);

TEST(VideoLink, IsVideoIdTable) {
  const struct {
    std::string text;
    bool id;
  } cases[] = {
      {ID, true},
      {"a-b_c-d_e-f", true},
      {"ABCDEFGHIJK", true},
      {"01234567890", true},
      {"dQw4w9WgXc", false},
      {"dQw4w9WgXcQQ", false},
      {"dQw4w9WgX%Q", false},
      {"dQw4w9WgX.Q", false},
      {" dQw4w9WgXc", false},
      {"", false},
      {"dQw4w9WgX\xC3\xA9", false},  // 11 bytes, one of them non-ASCII
  };
  // EXPECT, not ASSERT, so one bad row does not hide the rest; the text is printed because it is
  // the row's only label.
  for (const auto& c : cases) EXPECT_EQ(is_video_id(c.text), c.id) << c.text;
}

TEST(VideoLink, LinkFormsTable) {
  // Refusal is an empty optional, not an empty string; a function that returned a blank id would
  // fail these rows.
  const std::optional<std::string> none;
  const struct {
    std::string text;
    std::optional<std::string> id;
  } cases[] = {
      // Bare ids and plain words.
      {ID, ID},
      {"  " + ID + "\t\n", ID},
      {"\xE2\x80\x83" + ID + "\xC2\xA0", ID},  // Unicode white space around it
      {"dQw4w9WgXc", none},
      {"dQw4w9WgXcQQ", none},
      {"dQw4w9WgX%Q", none},
      {"cat videos", none},
      {"", none},
      // Hosts and their prefixes.
      {"https://www." + SITE + "/watch?v=" + ID, ID},
      {"http://m." + SITE + "/watch?v=" + ID, ID},
      {"music." + SITE + "/watch?feature=share&v=" + ID, ID},
      {"https://www.m." + SITE + "/watch?v=" + ID, ID},
      {"https://www.www.m.m.music." + SITE + "/watch?v=" + ID, ID},
      {"https://m.www." + SITE + "/watch?v=" + ID, none},
      {"https://WWW.YOUTUBE.COM/watch?v=" + ID, none},
      {"https://" + SITE + ":443/watch?v=" + ID, none},
      {"https://" + SITE + "./watch?v=" + ID, none},
      {"https://evil" + SITE + "/watch?v=" + ID, none},
      {"https://" + SITE + ".evil.example/watch?v=" + ID, none},
      {"ftp://" + SITE + "/watch?v=" + ID, ID},  // any scheme
      {"https://" + SITE + "/watch?v=" + ID + " extra", none},
      // Short links.
      {"https://" + SHORT + "/" + ID, ID},
      {"https://" + SHORT + "/" + ID + "?t=30", ID},
      {"https://" + SHORT + "/" + ID + "#t=30", ID},
      {"https://" + SHORT + "/" + ID + "/more", ID},
      {"https://" + SHORT + "/watch?v=" + ID, none},
      {"https://www." + SHORT + "/" + ID, ID},
      {"https://" + SHORT, none},
      // Path forms of the site and of the embed host.
      {"https://" + SITE + "/shorts/" + ID, ID},
      {"https://" + SITE + "/live/" + ID, ID},
      {"https://" + SITE + "/v/" + ID, ID},
      {"https://" + SITE + "/shorts/" + ID + "/extra", ID},
      {"https://" + SITE + "/embed/" + ID, ID},
      {"https://www." + EMBED + "/embed/" + ID + "?start=5", ID},
      {"https://" + EMBED + "/watch?v=" + ID, ID},
      {"https://" + SITE + "/watch/anything?v=" + ID, ID},
      {"https://" + SITE + "/watch", none},
      {"https://" + SITE + "/watch?", none},
      {"https://" + SITE + "/channel/" + ID, none},
      {"https://" + SITE + "/shorts", none},
      {"https://" + SITE + "/shorts/", none},
      {"https://" + SITE + "/" + ID, none},
      {"https://" + SITE, none},
      // The query rule: the first "v=" piece, and only it.
      {"https://" + SITE + "/watch?v=&v=" + ID, none},
      {"https://" + SITE + "/watch?list=X&v=" + ID, ID},
      {"https://" + SITE + "/watch?v=" + ID + "&t=42s", ID},
      {"https://" + SITE + "/watch?vv=" + ID, none},
      {"https://" + SITE + "/watch?V=" + ID, none},
      {"https://" + SITE + "/watch?v=" + ID + "#t=30", ID},  // a fragment is cut from the query too
      {"https://" + SITE + "/watch#frag?v=" + ID, ID},       // the path is cut at "#"
  };
  for (const auto& c : cases) EXPECT_EQ(video_id_from_link(c.text), c.id) << c.text;
}

}  // namespace
}  // namespace lorvey
