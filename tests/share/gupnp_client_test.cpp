// A real UPnP client library (GUPnP and GUPnP-AV, through python gi) finds
// the running server, reads its descriptions, browses and pages through
// it, and parses every DIDL-Lite answer with its own parser.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "share/share_harness.h"
#include "share/upnp_test_util.h"
#include "support/netns.h"
#include "support/skip.h"

namespace lorvey {
namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(GupnpClient, BrowsesPagesAndGetsFaultsLikeAnyControlPoint) {
  const auto gi = test::run_program({"/usr/bin/python3", "-c",
                                     "import gi; gi.require_version('GUPnP', '1.6'); "
                                     "gi.require_version('GUPnPAV', '1.0'); from gi.repository import GUPnPAV"});
  if (gi.status != 0) LORVEY_SKIP() << "GUPnP-AV for python is not installed: " << gi.output;
  test::NetNs ns;
  if (!ns.ok()) LORVEY_SKIP() << ns.error();
  // Discovery runs on the namespace's own loopback link.
  ASSERT_TRUE(ns.ip({"link", "set", "lo", "multicast", "on"}));
  const auto inside = ns.enter();

  test::ShareHarness server;
  for (int i = 1; i <= 7; ++i) server.put("Films/f" + std::to_string(i) + ".mp4", "video");
  server.put("Films/f1.srt", "1");
  server.put("Films/folder.jpg", "jpg");
  server.put("A&B.mp3", "mp3");
  server.put("pic.jpg", "jpg");
  std::filesystem::create_directories(server.root() / "Empty");

  const auto run =
      test::run_program({"timeout", "90", "/usr/bin/python3", LORVEY_SOURCE_DIR "/tests/share/gupnp_browse.py",
                         server.state().base_url + "/desc.xml", server.state().uuid, "Films", "3", "Empty", "5"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(lines(run.output),
            (std::vector<std::string>{
                "browse 0 BrowseMetadata 0 0 -> 1 1 0",
                "browse 0 BrowseDirectChildren 0 0 -> 4 4 Empty|Films|A&B.mp3|pic.jpg",
                "browse Films BrowseDirectChildren 0 3 -> 3 8 Films/f1.mp4|Films/f2.mp4|Films/f3.mp4",
                "browse Films BrowseDirectChildren 3 3 -> 3 8 Films/f4.mp4|Films/f5.mp4|Films/f6.mp4",
                "browse Films BrowseDirectChildren 6 3 -> 2 8 Films/f7.mp4|Films/folder.jpg",
                "browse Empty BrowseDirectChildren 0 5 -> 0 0 ",
                "fault Browse missing.mp4 -> 701",
                "fault Browse ../x -> 701",
                "fault Browse flag -> 402",
                "ids -> 0",
                "info 0 -> -1 -1 Output OK",
                "fault GetCurrentConnectionInfo 5 -> 706",
                "actions cd -> Browse|GetSearchCapabilities|GetSortCapabilities|GetSystemUpdateID",
                "actions cm -> GetCurrentConnectionIDs|GetCurrentConnectionInfo|GetProtocolInfo",
            }))
      << run.output;
}

}  // namespace
}  // namespace lorvey
