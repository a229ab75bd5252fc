// A real UPnP client library (GUPnP and GUPnP-AV, through python gi) finds
// the running server, reads its descriptions, browses and pages through
// it, and parses every DIDL-Lite answer with its own parser.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "share/share_harness.h"
#include "share/upnp_test_util.h"
#include "support/netns.h"
#include "support/skip.h"

namespace lorvey {
namespace {

// Each test fills a ShareHarness with files, names the steps to take, and compares everything a
// separate Python process prints with a literal list, line by line and in order. The fixture's
// SetUp comes first and enters the network namespace, so the server made in the test body and the
// script started by client_run both come after it. client_run passes the server's address, its
// uuid and the steps as arguments, and lines splits the output into the vector the tests compare.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The script's steps against a server; its output lines.
std::vector<std::string> client_run(test::ShareHarness& server, const std::vector<std::string>& steps) {
  // timeout ends a script that hangs after 90 seconds with a non-zero status, so a discovery that
  // never completes fails the status check below instead of blocking the test run.
  std::vector<std::string> argv{"timeout",
                                "90",
                                "/usr/bin/python3",
                                LORVEY_SOURCE_DIR "/tests/share/gupnp_browse.py",
                                server.state().base_url + "/desc.xml",
                                server.state().uuid};
  argv.insert(argv.end(), steps.begin(), steps.end());
  const auto run = test::run_tool(argv);
  // An ASSERT would not compile in a function that returns a value, so after a failure the lines
  // are still returned and the caller's comparison also shows how far the script got.
  EXPECT_EQ(run.status, 0) << run.output;
  return lines(run.output);
}

// A namespace of its own, whose loopback link carries the discovery.
class GupnpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto gi = test::run_tool({"/usr/bin/python3", "-c",
                                    "import gi; gi.require_version('GUPnP', '1.6'); "
                                    "gi.require_version('GUPnPAV', '1.0'); gi.require_version('Soup', '3.0'); "
                                    "from gi.repository import GUPnPAV, Soup"});
    if (gi.status != 0) LORVEY_SKIP() << "GUPnP-AV for python is not installed: " << gi.output;
    if (!ns_.ok()) LORVEY_SKIP() << ns_.error();
    // Discovery is multicast, and Linux does not set the multicast flag on loopback by default.
    ASSERT_TRUE(ns_.ip({"link", "set", "lo", "multicast", "on"}));
    inside_.emplace(ns_);
  }
  test::NetNs ns_;
  // Optional because it can be built only once SetUp's checks have passed; declared after ns_, so
  // it is destroyed before the namespace it refers to.
  std::optional<test::NetNs::Scope> inside_;
};

TEST_F(GupnpClient, BrowsesPagesAndGetsFaultsLikeAnyControlPoint) {
  test::ShareHarness server;
  // Films lists eight children, these seven and folder.jpg, while f1.srt is not listed. Pages of
  // three therefore start at 0, 3 and 6 and return 3, 3 and 2, each with the total 8.
  for (int i = 1; i <= 7; ++i) server.put("Films/f" + std::to_string(i) + ".mp4", "video");
  server.put("Films/f1.srt", "1");
  server.put("Films/folder.jpg", "jpg");
  server.put("A&B.mp3", "mp3");
  server.put("pic.jpg", "jpg");
  std::filesystem::create_directories(server.root() / "Empty");

  EXPECT_EQ(client_run(server, {"basics", "page:Films:3", "page:Empty:5"}),
            (std::vector<std::string>{
                "browse 0 BrowseMetadata 0 0 -> 1 1 0",
                "browse 0 BrowseDirectChildren 0 0 -> 4 4 Empty|Films|A&B.mp3|pic.jpg",
                "fault Browse missing.mp4 -> 701",
                "fault Browse ../x -> 701",
                "fault Browse flag -> 402",
                "ids -> 0",
                "info 0 -> -1 -1 Output OK",
                "fault GetCurrentConnectionInfo 5 -> 706",
                "actions cd -> Browse|GetSearchCapabilities|GetSortCapabilities|GetSystemUpdateID",
                "actions cm -> GetCurrentConnectionIDs|GetCurrentConnectionInfo|GetProtocolInfo",
                "browse Films BrowseDirectChildren 0 3 -> 3 8 Films/f1.mp4|Films/f2.mp4|Films/f3.mp4",
                "browse Films BrowseDirectChildren 3 3 -> 3 8 Films/f4.mp4|Films/f5.mp4|Films/f6.mp4",
                "browse Films BrowseDirectChildren 6 3 -> 2 8 Films/f7.mp4|Films/folder.jpg",
                "browse Empty BrowseDirectChildren 0 5 -> 0 0 ",
            }));
}

// A client that probes for actions the services do not have is told so
// (and falls back to Browse); one that keeps folders by UpdateID sees a
// file added; every name, whatever its bytes, opens or plays.
TEST_F(GupnpClient, UnknownActionsChangesAndAnyName) {
  test::ShareHarness server;
  server.put("Films/a.mp4", "a");
  server.put("caf\xe9.mp4", "latin-1");
  server.put("back\\slash.mp4", "backslash");
  // The percent sign is itself escaped in the id, as 50%2541.mp4: decoded once it gives 50%41.mp4,
  // decoded twice it would give 50A.mp4, which does not exist.
  server.put("50%41.mp4", "percent");
  // A folder named 0 would share the root's object id, so it is expected under the id %30.
  server.put("0/inner.mp4", "inside zero");
  // Only the path is made here. The change step gets it and expects Films to go from one child to
  // two, and fetch:0 later lists b.mp4, so change must stay ahead of it.
  const std::string added = (server.root() / "Films" / "b.mp4").string();
  const struct {
    std::string step;
    std::vector<std::string> lines;
  } cases[] = {
      {"fault:cd:X_GetFeatureList", {"fault cd X_GetFeatureList -> 401"}},
      {"fault:cd:Search", {"fault cd Search -> 401"}},
      {"fault:cd:X_Made_Up_Name", {"fault cd X_Made_Up_Name -> 401"}},
      {"fault:cm:X_GetFeatureList", {"fault cm X_GetFeatureList -> 401"}},
      {"fault:cm:X_Made_Up_Name", {"fault cm X_Made_Up_Name -> 401"}},
      {"change:Films:" + added, {"change Films -> 1 2 moved 1 2, then kept 2"}},
      {"fetch:0",
       {"open %30 -> 0/inner.mp4", "open Films -> Films/a.mp4|Films/b.mp4", "get 50%2541.mp4 50%41 -> 200 percent",
        "get back\\slash.mp4 back\\slash -> 200 backslash", "get caf%E9.mp4 caf\ufffd -> 200 latin-1"}},
      {"fetch:%30", {"get 0/inner.mp4 inner -> 200 inside zero"}},
  };
  // All cases share one script run, and a step may print several lines: these eight steps expect
  // twelve, five of them from fetch:0.
  std::vector<std::string> steps, expected;
  for (const auto& c : cases) {
    steps.push_back(c.step);
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  }
  EXPECT_EQ(client_run(server, steps), expected);
}

}  // namespace
}  // namespace lorvey
