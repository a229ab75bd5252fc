#include "share/soap.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "share/descriptions.h"
#include "share/didl.h"
#include "share/upnp_routes.h"
#include "share/upnp_test_util.h"

namespace lorvey {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::xpath;

const std::string CD = "urn:schemas-upnp-org:service:ContentDirectory:1";
const std::string CM = "urn:schemas-upnp-org:service:ConnectionManager:1";

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << "x";
}

std::string envelope(const std::string& name, const std::string& service, const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\""
         " s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
         name + "Response xmlns:u=\"" + service + "\">" + body + "</u:" + name + "Response></s:Body></s:Envelope>";
}

std::string browse_request(const std::string& object_id, const std::string& flag, const std::string& start,
                           const std::string& count) {
  return fmt::format(
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
      "<u:Browse xmlns:u=\"{}\"><ObjectID>{}</ObjectID><BrowseFlag>{}</BrowseFlag><Filter>*</Filter>"
      "<StartingIndex>{}</StartingIndex><RequestedCount>{}</RequestedCount><SortCriteria></SortCriteria>"
      "</u:Browse></s:Body></s:Envelope>",
      CD, object_id, flag, start, count);
}

TEST(SoapArg, FindsTheFirstElementOfThatLocalName) {
  const struct {
    const char* what;
    std::string body;
    std::optional<std::string> value;
  } cases[] = {
      {"plain", "<a><ObjectID>Movies/x</ObjectID></a>", "Movies/x"},
      {"prefixed", "<u:ObjectID>7</u:ObjectID>", "7"},
      {"attributes", "<ObjectID xmlns:dt=\"x\" dt:dt=\"string\"> 0 </ObjectID>", " 0 "},
      {"raw, not decoded", "<ObjectID>Tom &amp; Jerry</ObjectID>", "Tom &amp; Jerry"},
      {"first wins", "<ObjectID>1</ObjectID><ObjectID>2</ObjectID>", "1"},
      {"empty element", "<ObjectID></ObjectID>", ""},
      {"self-closed with a blank", "<ObjectID />", ""},
      {"self-closed without a blank is another name", "<ObjectID/><x>1</x>", std::nullopt},
      {"closing tag skipped", "</ObjectID><ObjectID>5</ObjectID>", "5"},
      {"comments are markup too", "<!-- old > <ObjectID>c</ObjectID> --><ObjectID>d</ObjectID>", "c"},
      {"value to the next closing tag", "<ObjectID>a<b>c</b></ObjectID>", "a<b>c"},
      {"other names", "<ObjectIDs>1</ObjectIDs><XObjectID>2</XObjectID>", std::nullopt},
      {"no closing tag", "<ObjectID>1", std::nullopt},
      {"no end of tag", "<ObjectID", std::nullopt},
      {"a wordless tag ends the search", "<><ObjectID>1</ObjectID>", std::nullopt},
      {"not XML", "ObjectID=1", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(soap_arg(c.body, "ObjectID"), c.value) << c.what;
}

TEST(SoapAction, NameEnvelopeNumbersAndIds) {
  const struct {
    const char* header;
    const char* name;
  } names[] = {{"\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"", "Browse"},
               {"urn:schemas-upnp-org:service:ContentDirectory:1#Browse", "Browse"},
               {"Browse", "Browse"},
               {"\"\"a#b#GetSortCapabilities\"\"", "GetSortCapabilities"},
               {"x#", ""},
               {"", ""}};
  for (const auto& n : names) EXPECT_EQ(soap_action_name(n.header), n.name) << n.header;

  EXPECT_EQ(soap_envelope("Browse", CD, "<x/>"), envelope("Browse", CD, "<x/>"));
  EXPECT_EQ(soap_envelope("Get-Info", CM, ""), envelope("Unknown", CM, ""));
  EXPECT_EQ(soap_envelope("", CM, ""), envelope("Unknown", CM, ""));
  EXPECT_EQ(soap_envelope("\u00c9t\u00e9", CM, ""), envelope("Unknown", CM, ""));

  const struct {
    std::optional<std::string> text;
    std::uint64_t value;
  } numbers[] = {{"5", 5},         {"+5", 5}, {"18446744073709551615", 18446744073709551615u},
                 {" 5", 0},        {"-1", 0}, {"5x", 0},
                 {"+", 0},         {"", 0},   {"18446744073709551616", 0},
                 {std::nullopt, 0}};
  for (const auto& n : numbers) EXPECT_EQ(soap_number(n.text), n.value) << n.text.value_or("(absent)");

  EXPECT_EQ(decode_object_id("Tom &amp; Jerry"), "Tom & Jerry");
  EXPECT_EQ(decode_object_id("Tom &amp;amp; Jerry"), "Tom &amp; Jerry");
  EXPECT_EQ(decode_object_id("&lt;&gt;&quot;&apos;&#38;"), "<>\"'&#38;");
  EXPECT_EQ(decode_object_id("&amp;lt;"), "&lt;");
}

TEST(SoapAction, SmallActionsOfBothServices) {
  const struct {
    std::string answer;
    std::string expected;
  } cases[] = {
      {connection_manager_action("\"" + CM + "#GetCurrentConnectionIDs\""),
       envelope("GetCurrentConnectionIDs", CM, "<ConnectionIDs>0</ConnectionIDs>")},
      {connection_manager_action("PrepareForConnection"), envelope("PrepareForConnection", CM, "")},
      {connection_manager_action("Browse"), envelope("Browse", CM, "")},
      {connection_manager_action(""), envelope("Unknown", CM, "")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.answer, c.expected);

  const std::string source = source_protocol_info();
  EXPECT_EQ(std::count(source.begin(), source.end(), ','), 14);
  EXPECT_EQ(source.rfind("http-get:*:video/mp4:*,http-get:*:video/mp4:*,http-get:*:video/quicktime:*,", 0), 0u);
  EXPECT_TRUE(source.ends_with(",http-get:*:image/png:*,http-get:*:image/gif:*")) << source;
  EXPECT_EQ(connection_manager_action("GetProtocolInfo"),
            envelope("GetProtocolInfo", CM, "<Source>" + source + "</Source><Sink></Sink>"));

  TempDir dir;
  const auto state = test::share_over(dir.path());
  const struct {
    std::string action;
    std::string expected;
  } cd[] = {
      {"GetSystemUpdateID", envelope("GetSystemUpdateID", CD, "<Id>1</Id>")},
      {"GetSortCapabilities", envelope("GetSortCapabilities", CD, "<SortCaps></SortCaps>")},
      {"\"" + CD + "#GetSearchCapabilities\"", envelope("GetSearchCapabilities", CD, "<SearchCaps></SearchCaps>")},
      {"Search", envelope("Search", CD, "")},
      {"GetProtocolInfo", envelope("GetProtocolInfo", CD, "")},
      {"browse", envelope("browse", CD, "")},
      {"Get-Info", envelope("Unknown", CD, "")},
  };
  for (const auto& c : cd) EXPECT_EQ(content_directory_action(*state, c.action, "<garbage"), c.expected) << c.action;
}

// A Browse answer read back as a client reads it.
struct BrowseAnswer {
  std::string didl;
  std::string returned;
  std::string total;
  std::vector<std::string> ids;
};

BrowseAnswer read_browse(const TempDir& work, const std::string& answer) {
  EXPECT_EQ(test::xmllint(work, answer).output, "");
  BrowseAnswer out;
  out.didl = test::xml_field(work, answer, "Result");
  const auto lint = test::xmllint(work, out.didl);
  EXPECT_EQ(lint.output, "") << out.didl;
  out.returned = test::xml_field(work, answer, "NumberReturned");
  out.total = test::xml_field(work, answer, "TotalMatches");
  EXPECT_EQ(test::xml_field(work, answer, "UpdateID"), "1");
  const int n = std::stoi(xpath(work, out.didl, "count(/*/*)"));
  for (int i = 1; i <= n; ++i) out.ids.push_back(xpath(work, out.didl, fmt::format("string(/*/*[{}]/@id)", i)));
  return out;
}

TEST(Browse, PagesThroughTheChildrenWithTheirTotal) {
  TempDir dir, work;
  const fs::path root = dir / "share";
  for (int i = 0; i < 25; ++i) touch(root / fmt::format("clip{:02}.mp4", i));
  const auto state = test::share_over(root);
  const auto ids = [](int from, int count) {
    std::vector<std::string> out;
    for (int i = from; i < from + count; ++i) out.push_back(fmt::format("clip{:02}.mp4", i));
    return out;
  };
  const struct {
    const char* start;
    const char* count;
    std::vector<std::string> ids;
  } pages[] = {
      {"0", "0", ids(0, 25)}, {"20", "10", ids(20, 5)}, {"3", "2", ids(3, 2)},
      {"25", "0", {}},        {"99", "5", {}},          {"+5", "1", ids(5, 1)},
      {"-1", "2", ids(0, 2)}, {"5x", "", ids(0, 25)},   {"18446744073709551615", "18446744073709551615", {}},
  };
  for (const auto& p : pages) {
    const auto answer =
        read_browse(work, content_directory_action(*state, "\"" + CD + "#Browse\"",
                                                   browse_request("0", "BrowseDirectChildren", p.start, p.count)));
    EXPECT_EQ(answer.ids, p.ids) << p.start << " " << p.count;
    EXPECT_EQ(answer.returned, std::to_string(p.ids.size()));
    EXPECT_EQ(answer.total, "25");
  }
}

TEST(Browse, MetadataFlagsIdsAndMisses) {
  TempDir dir, work;
  const fs::path root = dir / "share";
  touch(root / "Movies" / "Action" / "film.mp4");
  touch(root / "Movies" / "Action" / "film.srt");
  touch(root / "A&B.mp4");
  touch(root / "Tom & Jerry" / "ep.mp4");
  touch(root / ".hidden" / "a.mp4");
  touch(root / "notes.txt");
  touch(dir / "x");
  const auto state = test::share_over(root);
  const auto browse = [&](const std::string& id, const std::string& flag) {
    return read_browse(work, content_directory_action(*state, "Browse", browse_request(id, flag, "0", "0")));
  };
  const struct {
    const char* what;
    std::string id;
    std::string flag;
    std::vector<std::string> ids;
    const char* total;
  } cases[] = {
      {"the share itself", "0", "BrowseMetadata", {"0"}, "1"},
      {"its children", "0", "BrowseDirectChildren", {"Movies", "Tom & Jerry", "A&B.mp4"}, "3"},
      {"a subfolder", "Movies/Action", "BrowseDirectChildren", {"Movies/Action/film.mp4"}, "1"},
      {"a file's metadata", "Movies/Action/film.mp4", "BrowseMetadata", {"Movies/Action/film.mp4"}, "1"},
      {"a file has no children", "Movies/Action/film.mp4", "BrowseDirectChildren", {}, "0"},
      {"a subtitle's metadata", "Movies/Action/film.srt", "BrowseMetadata", {"Movies/Action/film.srt"}, "1"},
      {"an entity in the id", "Tom &amp; Jerry", "", {"Tom & Jerry/ep.mp4"}, "1"},
      {"other flags list children", "Movies", "browsemetadata", {"Movies/Action"}, "1"},
      {"blanks make another flag", "Movies", " BrowseMetadata ", {"Movies/Action"}, "1"},
      {"blanks make another id", " 0", "BrowseDirectChildren", {}, "0"},
      {"parent", "../x", "BrowseMetadata", {}, "0"},
      {"absolute", "/etc", "BrowseDirectChildren", {}, "0"},
      {"drive", "C:\\x", "BrowseDirectChildren", {}, "0"},
      {"hidden", ".hidden/a.mp4", "BrowseMetadata", {}, "0"},
      {"other type", "notes.txt", "BrowseMetadata", {}, "0"},
      {"missing", "gone.mp4", "BrowseMetadata", {}, "0"},
  };
  for (const auto& c : cases) {
    const auto answer = browse(c.id, c.flag);
    EXPECT_EQ(answer.ids, c.ids) << c.what;
    EXPECT_EQ(answer.returned, std::to_string(c.ids.size())) << c.what;
    EXPECT_EQ(answer.total, c.total) << c.what;
  }

  // Without arguments the share's children are listed; the DIDL text is
  // escaped once more inside Result.
  const std::string raw = content_directory_action(*state, "Browse", "");
  EXPECT_NE(raw.find("&lt;dc:title&gt;A&amp;amp;B&lt;/dc:title&gt;"), std::string::npos);
  const auto answer = read_browse(work, raw);
  EXPECT_EQ(answer.total, "3");
  EXPECT_EQ(answer.didl.rfind(DIDL_LITE_OPEN, 0), 0u);

  const auto missing = content_directory_action(*state, "Browse", browse_request("gone", "", "0", "0"));
  EXPECT_EQ(missing, envelope("Browse", CD,
                              "<Result>" + xml_escape(std::string(DIDL_LITE_OPEN) + "</DIDL-Lite>") +
                                  "</Result><NumberReturned>0</NumberReturned><TotalMatches>0</TotalMatches>"
                                  "<UpdateID>1</UpdateID>"));
}

TEST(UpnpRoutes, AnswerDescriptionsAndControl) {
  TempDir dir;
  touch(dir / "a.mp4");
  const auto state = test::share_over(dir.path());
  HttpRequest post{"POST", "/cd/control", {{"soapaction", "\"" + CD + "#Browse\""}}, ""};
  HttpRequest cm{"POST", "/cm/control", {{"soapaction", CM + "#GetCurrentConnectionIDs"}}, ""};
  HttpRequest bare{"POST", "/cm/control", {}, ""};
  HttpRequest get{"GET", "/desc.xml", {}, ""};
  const struct {
    UpnpRoute route;
    const HttpRequest& request;
    std::string body;
  } cases[] = {
      {UpnpRoute::device_description, get, device_description(*state)},
      {UpnpRoute::content_directory_scpd, get, std::string(CONTENT_DIRECTORY_SCPD)},
      {UpnpRoute::connection_manager_scpd, get, std::string(CONNECTION_MANAGER_SCPD)},
      {UpnpRoute::content_directory_control, post, content_directory_action(*state, "Browse", "")},
      {UpnpRoute::connection_manager_control, cm,
       envelope("GetCurrentConnectionIDs", CM, "<ConnectionIDs>0</ConnectionIDs>")},
      {UpnpRoute::connection_manager_control, bare, envelope("Unknown", CM, "")},
  };
  for (const auto& c : cases) {
    const PlainAnswer answer = upnp_route_answer(*state, c.route, c.request);
    EXPECT_EQ(answer.status, "200 OK");
    EXPECT_EQ(answer.content_type, XML_CONTENT_TYPE);
    EXPECT_EQ(answer.extra_lines, "");
    EXPECT_EQ(answer.body, c.body);
  }
}

}  // namespace
}  // namespace lorvey
