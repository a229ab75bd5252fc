// The descriptions and a Browse as a real HTTP client gets them from the
// running server on loopback.
#include <gtest/gtest.h>

#include <string>

#include "share/descriptions.h"
#include "share/share_harness.h"
#include "share/upnp_test_util.h"

namespace lorvey {
namespace {

using test::run_tool;

// One reply split at its first blank line. The head keeps the CRLF that ends its last header, so a
// search for "Name: value\r\n" works on that header too.
struct Fetched {
  std::string head;
  std::string body;
};

// --include puts the headers in front of the body. run_tool mixes standard error into the same
// output, so --show-error text appears in the failure message.
Fetched curl(std::uint16_t port, const std::string& path, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv{"curl", "--silent", "--show-error", "--max-time", "10", "--include"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
  const auto run = run_tool(argv);
  EXPECT_EQ(run.status, 0) << run.output;
  const auto split = run.output.find("\r\n\r\n");
  if (split == std::string::npos) return {run.output, {}};
  // For "A: 1\r\n\r\nxy" split is 4: the head is the first 6 characters, the body starts at 8.
  return {run.output.substr(0, split + 2), run.output.substr(split + 4)};
}

TEST(UpnpOverHttp, DescriptionsAndBrowseReachAClient) {
  test::ShareHarness server;
  server.put("Films/A&B.mp4", "12345");
  server.put("Films/A&B.srt", "1");
  test::TempDir work;

  const struct {
    const char* path;
    std::string body;
  } documents[] = {
      {"/desc.xml", device_description(server.state())},
      {"/cd/scpd.xml", std::string(CONTENT_DIRECTORY_SCPD)},
      {"/cm/scpd.xml", std::string(CONNECTION_MANAGER_SCPD)},
  };
  for (const auto& d : documents) {
    const auto got = curl(server.port(), d.path);
    EXPECT_EQ(got.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got.head;
    EXPECT_NE(got.head.find("Content-Length: " + std::to_string(d.body.size()) + "\r\n"), std::string::npos);
    EXPECT_EQ(got.body, d.body);
  }
  // The loop compares with the constant's own size; this literal also notices when the constant
  // itself changes length.
  EXPECT_NE(curl(server.port(), "/cd/scpd.xml").head.find("Content-Length: 3526\r\n"), std::string::npos);

  const std::string browse =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
      "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>Films</ObjectID>"
      "<BrowseFlag>BrowseDirectChildren</BrowseFlag><StartingIndex>0</StartingIndex>"
      "<RequestedCount>10</RequestedCount></u:Browse></s:Body></s:Envelope>";
  const auto got = curl(server.port(), "/cd/control",
                        {"--data-binary", browse, "-H", "Content-Type: text/xml; charset=\"utf-8\"", "-H",
                         "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\""});
  EXPECT_EQ(got.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got.head;
  // The listing travels as escaped text inside the envelope. Taking the string value undoes that
  // layer and leaves a document of its own, which is parsed again below.
  const std::string didl = test::xml_field(work, got.body, "Result");
  EXPECT_EQ(test::xmllint(work, didl).output, "") << didl;
  EXPECT_EQ(test::xpath(work, didl, "string(//*[local-name()='item']/@id)"), "Films/A&B.mp4");
  const std::string url = test::xpath(work, didl, "string(//*[local-name()='res'][1])");
  EXPECT_EQ(url, server.state().base_url + "/media/Films/A%26B.mp4");
  // The folder holds two files, but the .srt beside the film is not counted as an entry.
  EXPECT_EQ(test::xml_field(work, got.body, "TotalMatches"), "1");

  // The URL in the listing serves the file.
  const auto media = curl(server.port(), url.substr(server.state().base_url.size()));
  // The base URL is cut off because curl() puts the loopback address and port in front of the path
  // itself.
  EXPECT_EQ(media.body, "12345");
}

}  // namespace
}  // namespace lorvey
