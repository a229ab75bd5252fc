/*
 * Checks the SOAP side of the media share in process: text goes straight into the parsing, action
 * and route functions, with no socket involved. Small builders make the requests and the expected
 * envelopes, and each answer is either compared as text or read back through xmllint and XPath, as
 * a client would read it. Browse tests lay out a temporary folder first and then build a share
 * state over it. Later calls on that state share its update counter, so the order of browses and
 * file changes matters in the update id test.
 */
#include "share/soap.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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
using test::touch;
using test::xpath;

// These are strings, not string views, because the tests join them with + into action headers,
// namespaces and expected envelopes.
const std::string CD = "urn:schemas-upnp-org:service:ContentDirectory:1";
const std::string CM = "urn:schemas-upnp-org:service:ConnectionManager:1";

// The expected answer is spelled out here independently of soap_envelope, so a changed byte in the
// real envelope shows up as a difference. The body goes in as it stands: a caller passes finished
// markup.
std::string envelope(const std::string& name, const std::string& service, const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\""
         " s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
         name + "Response xmlns:u=\"" + service + "\">" + body + "</u:" + name + "Response></s:Body></s:Envelope>";
}

// Indexes and counts are passed as text so that tests can send what is no number, such as "5x", "
// 5 " or an empty string. Nothing is escaped: an id with an ampersand must arrive as "Tom &amp;
// Jerry", or the request is not XML.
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
  // The rows pin down a plain text scan, not an XML parse. A tag's name runs up to a blank or the
  // closing bracket, so <ObjectID/> is read as the name "ObjectID/" and does not match, while
  // <ObjectID /> does and gives an empty value. In the comment row, "<!-- old >" passes for one
  // tag, and the element after it is found although it is commented out.
  const struct {
    const char* what;
    std::string body;
    // No value and an empty value are different results: callers answer a missing ObjectID with a
    // fault, but take an empty one as the share itself.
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
  // The name is what follows the last '#', with the quotes at both ends stripped, even doubled
  // ones: ""a#b#GetSortCapabilities"" gives GetSortCapabilities. Without a '#' the whole header is
  // the name, and "x#" gives an empty one.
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

  // Each text is read both as unsigned and as signed 32-bit, and out of range means no value, not
  // a clamped one: 2147483648 below zero still fits i4, one further does not. A minus sign rules
  // out ui4 even for "-0", which i4 reads as 0. The lowest i4 is written as a subtraction because
  // 2147483648 itself does not fit an int.
  const struct {
    std::optional<std::string> text;
    std::optional<std::uint32_t> ui4;
    std::optional<std::int32_t> i4;
  } numbers[] = {
      {"5", 5, 5},
      {"+5", 5, 5},
      {" 5\n", 5, 5},  // XML white space around a number is allowed
      {"4294967295", 4294967295u, std::nullopt},
      {"4294967296", std::nullopt, std::nullopt},
      {"2147483647", 2147483647u, 2147483647},
      {"-2147483648", std::nullopt, -2147483647 - 1},
      {"-2147483649", std::nullopt, std::nullopt},
      {"-0", std::nullopt, 0},
      {"-1", std::nullopt, -1},
      {"-+1", std::nullopt, std::nullopt},
      {"++5", std::nullopt, std::nullopt},
      {"5x", std::nullopt, std::nullopt},
      {"5 5", std::nullopt, std::nullopt},
      {"\u00a05", std::nullopt, std::nullopt},  // not XML white space
      {"+", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& n : numbers) {
    EXPECT_EQ(soap_ui4(n.text), n.ui4) << n.text.value_or("(absent)");
    EXPECT_EQ(soap_i4(n.text), n.i4) << n.text.value_or("(absent)");
  }

  // Decoding is a single pass over the five named entities. "&amp;lt;" becomes "&lt;" and stops
  // there; a second pass would turn it into "<" and so name another object. Numeric references
  // such as "&#38;" stay as they are.
  EXPECT_EQ(decode_object_id("Tom &amp; Jerry"), "Tom & Jerry");
  EXPECT_EQ(decode_object_id("Tom &amp;amp; Jerry"), "Tom &amp; Jerry");
  EXPECT_EQ(decode_object_id("&lt;&gt;&quot;&apos;&#38;"), "<>\"'&#38;");
  EXPECT_EQ(decode_object_id("&amp;lt;"), "&lt;");
}

// A UPnP error as a client reads it: the fault's code, or "" for none.
std::string fault_code(const TempDir& work, const SoapAnswer& answer) {
  EXPECT_EQ(test::xmllint(work, answer.text).output, "") << answer.text;
  // The path matches by local-name() so it needs no prefix bound to a namespace, yet still insists
  // on the fault code, the fault string and the UPnP control namespace. XPath's string() of
  // nothing found is empty, so a fault of any other shape also comes back as "".
  const std::string code = xpath(work, answer.text,
                                 "string(/*[local-name()='Envelope']/*[local-name()='Body']/*[local-name()='Fault']"
                                 "[faultcode='s:Client'][faultstring='UPnPError']/detail/*[local-name()='UPnPError'"
                                 " and namespace-uri()='urn:schemas-upnp-org:control-1-0']/*[local-name()="
                                 "'errorCode'])");
  // Ties the flag to the text: an answer marked as a fault must hold a readable code, and any
  // other must hold none. This makes the helper usable on successful answers too, where the caller
  // expects "".
  EXPECT_EQ(answer.fault, !code.empty()) << answer.text;
  return code;
}

TEST(SoapAction, SmallActionsOfBothServices) {
  // The id is set into the body unescaped and unchecked, so the same call serves valid ids, padded
  // ones and ones that are no number.
  const auto info = [](const std::string& id) {
    return connection_manager_action("\"" + CM + "#GetCurrentConnectionInfo\"",
                                     "<u:GetCurrentConnectionInfo xmlns:u=\"" + CM + "\"><ConnectionID>" + id +
                                         "</ConnectionID></u:GetCurrentConnectionInfo>");
  };
  // Connection 0 is the only id these cases find. Its fields are compared in this order, as one
  // string.
  const std::string connection_zero =
      "<RcsID>-1</RcsID><AVTransportID>-1</AVTransportID><ProtocolInfo></ProtocolInfo>"
      "<PeerConnectionManager></PeerConnectionManager><PeerConnectionID>-1</PeerConnectionID>"
      "<Direction>Output</Direction><Status>OK</Status>";
  // The " +0 " row shows that the id is compared as a number: blanks and the plus sign are gone
  // before it is matched with 0.
  const struct {
    SoapAnswer answer;
    std::string expected;
  } cases[] = {
      {connection_manager_action("\"" + CM + "#GetCurrentConnectionIDs\"", ""),
       envelope("GetCurrentConnectionIDs", CM, "<ConnectionIDs>0</ConnectionIDs>")},
      {info("0"), envelope("GetCurrentConnectionInfo", CM, connection_zero)},
      {info(" +0 "), envelope("GetCurrentConnectionInfo", CM, connection_zero)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.answer.text, c.expected);
    EXPECT_FALSE(c.answer.fault);
  }

  TempDir work;
  // The code depends on how far the id gets. "1" and "-1" are numbers but no connection, so 706;
  // "x", an empty id and a body without the argument never become a number, so 402.
  const struct {
    SoapAnswer answer;
    const char* code;
  } faults[] = {
      {info("1"), "706"},
      {info("-1"), "706"},
      {info("x"), "402"},
      {info(""), "402"},
      {connection_manager_action("GetCurrentConnectionInfo", "<garbage"), "402"},
  };
  for (const auto& f : faults) EXPECT_EQ(fault_code(work, f.answer), f.code) << f.answer.text;

  // Each type once, in table order: mp4 and m4v, jpg and jpeg share one.
  const std::string source = source_protocol_info();
  // Twelve commas separate thirteen entries; a type listed twice would raise the count.
  EXPECT_EQ(std::count(source.begin(), source.end(), ','), 12);
  // rfind with position 0 can only match at the very start, so this is a test for a prefix.
  EXPECT_EQ(source.rfind("http-get:*:video/mp4:*,http-get:*:video/quicktime:*,", 0), 0u);
  EXPECT_NE(source.find(",http-get:*:audio/ogg:*,http-get:*:image/jpeg:*,http-get:*:image/png:*,"), std::string::npos);
  EXPECT_TRUE(source.ends_with(",http-get:*:image/png:*,http-get:*:image/gif:*")) << source;
  EXPECT_EQ(connection_manager_action("GetProtocolInfo", "").text,
            envelope("GetProtocolInfo", CM, "<Source>" + source + "</Source><Sink></Sink>"));

  // The folder stays empty: these actions answer from the share's state alone, and a state that
  // has not been browsed yet reports 1 as its SystemUpdateID.
  TempDir dir;
  const auto state = test::share_over(dir.path());
  const struct {
    std::string action;
    std::string expected;
  } cd[] = {
      {"GetSystemUpdateID", envelope("GetSystemUpdateID", CD, "<Id>1</Id>")},
      {"GetSortCapabilities", envelope("GetSortCapabilities", CD, "<SortCaps></SortCaps>")},
      {"\"" + CD + "#GetSearchCapabilities\"", envelope("GetSearchCapabilities", CD, "<SearchCaps></SearchCaps>")},
  };
  // The broken body is deliberate: actions without arguments must answer without looking at it.
  for (const auto& c : cd)
    EXPECT_EQ(content_directory_action(*state, c.action, "<garbage").text, c.expected) << c.action;
}

// The action names of a service description, in its order.
std::vector<std::string> described_actions(std::string_view scpd) {
  // Names are cut out by text search, which relies on <name> following <action> directly, with no
  // white space between. Argument names do not match, as they do not come right after an <action>
  // tag.
  std::vector<std::string> out;
  constexpr std::string_view OPEN = "<action><name>";
  for (std::size_t at = scpd.find(OPEN); at != std::string_view::npos; at = scpd.find(OPEN, at)) {
    // Moving past the opening text serves twice: the name starts here, and the next search starts
    // behind this match instead of finding it again.
    at += OPEN.size();
    out.emplace_back(scpd.substr(at, scpd.find('<', at) - at));
  }
  return out;
}

// What each service answers is what its description lists: every listed
// action, and for any other name 401, the name left as the client sent it.
TEST(SoapAction, UnknownActionsAreInvalidOnBothServices) {
  // Only the first folder is shared. The second is handed to the XML helpers, so whatever they put
  // there cannot turn up in a listing.
  TempDir dir, work;
  const auto state = test::share_over(dir.path());
  // The same valid Browse body goes with each name. Browse needs it to succeed, and with an
  // unknown name it leaves the name as the only thing that can be wrong.
  const auto cd = [&](const std::string& name) {
    return content_directory_action(*state, "\"" + CD + "#" + name + "\"",
                                    browse_request("0", "BrowseMetadata", "0", "0"));
  };
  // ConnectionID 0 exists, so GetCurrentConnectionInfo can succeed with this body as well.
  const auto cm = [&](const std::string& name) {
    return connection_manager_action("\"" + CM + "#" + name + "\"", "<ConnectionID>0</ConnectionID>");
  };
  // Without these counts, a description that yields no names would let both loops below pass
  // without checking anything.
  EXPECT_EQ(described_actions(CONTENT_DIRECTORY_SCPD).size(), 4u);
  EXPECT_EQ(described_actions(CONNECTION_MANAGER_SCPD).size(), 3u);
  for (const std::string& name : described_actions(CONTENT_DIRECTORY_SCPD))
    EXPECT_EQ(fault_code(work, cd(name)), "") << name;
  for (const std::string& name : described_actions(CONNECTION_MANAGER_SCPD))
    EXPECT_EQ(fault_code(work, cm(name)), "") << name;

  // One fixed text is expected whatever the name was, so the client's name must not appear in it;
  // "X_<b>" would show that at once.
  const std::string invalid = soap_fault(401, "Invalid Action");
  // Besides made-up names, the list holds near misses: "browse" differs in case alone, and
  // GetProtocolInfo is a real action, but of the other service.
  for (const std::string name : {"X_GetFeatureList", "Search", "X_Made_Up_Name", "browse", "Get-Info", "",
                                 "GetProtocolInfo", "\u00c9t\u00e9", "Browse Browse", "X_<b>"}) {
    const SoapAnswer answer = cd(name);
    EXPECT_EQ(answer.text, invalid) << name;
    EXPECT_EQ(fault_code(work, answer), "401") << name;
  }
  for (const std::string name : {"X_GetFeatureList", "PrepareForConnection", "ConnectionComplete", "Browse", ""})
    EXPECT_EQ(cm(name).text, invalid) << name;
}

// A Browse answer read back as a client reads it.
struct BrowseAnswer {
  // The content of Result with one level of escaping undone, so it is itself an XML document.
  std::string didl;
  std::string returned;
  std::string total;
  std::string update_id;
  // The id attributes of the elements directly below the DIDL root, containers and items alike, in
  // document order.
  std::vector<std::string> ids;
};

// Checks as it reads: the envelope and the DIDL text inside it must each get through xmllint
// without a message. Call it for successful answers only, since a fault fails the first
// expectation.
BrowseAnswer read_browse(const TempDir& work, const SoapAnswer& answer) {
  EXPECT_FALSE(answer.fault) << answer.text;
  EXPECT_EQ(test::xmllint(work, answer.text).output, "");
  BrowseAnswer out;
  out.didl = test::xml_field(work, answer.text, "Result");
  const auto lint = test::xmllint(work, out.didl);
  EXPECT_EQ(lint.output, "") << out.didl;
  out.returned = test::xml_field(work, answer.text, "NumberReturned");
  out.total = test::xml_field(work, answer.text, "TotalMatches");
  out.update_id = test::xml_field(work, answer.text, "UpdateID");
  EXPECT_TRUE(soap_ui4(out.update_id)) << out.update_id;
  // XPath counts positions from 1, hence the loop bounds. An empty listing gives 0 and leaves the
  // ids empty.
  const int n = std::stoi(xpath(work, out.didl, "count(/*/*)"));
  for (int i = 1; i <= n; ++i) out.ids.push_back(xpath(work, out.didl, fmt::format("string(/*/*[{}]/@id)", i)));
  return out;
}

TEST(Browse, PagesThroughTheChildrenWithTheirTotal) {
  TempDir dir, work;
  const fs::path root = dir / "share";
  // The two-digit numbers make the order by name the same as the order by number, which the
  // expected pages below depend on.
  for (int i = 0; i < 25; ++i) touch(root / fmt::format("clip{:02}.mp4", i));
  const auto state = test::share_over(root);
  const auto ids = [](int from, int count) {
    std::vector<std::string> out;
    for (int i = from; i < from + count; ++i) out.push_back(fmt::format("clip{:02}.mp4", i));
    return out;
  };
  // A count of 0 asks for all that is left, so "0", "0" returns 25, while start 20 with count 10
  // returns the last 5. A start at or past the end is an empty page, not a fault. The last row
  // guards the arithmetic: the two numbers added in 32 bits would wrap round to 4294967294.
  const struct {
    const char* start;
    const char* count;
    std::vector<std::string> ids;
  } pages[] = {
      {"0", "0", ids(0, 25)}, {"20", "10", ids(20, 5)}, {"3", "2", ids(3, 2)},   {"25", "0", {}},
      {"99", "5", {}},        {"+5", "1", ids(5, 1)},   {" 5 ", "2", ids(5, 2)}, {"4294967295", "4294967295", {}},
  };
  for (const auto& p : pages) {
    const auto answer =
        read_browse(work, content_directory_action(*state, "\"" + CD + "#Browse\"",
                                                   browse_request("0", "BrowseDirectChildren", p.start, p.count)));
    EXPECT_EQ(answer.ids, p.ids) << p.start << " " << p.count;
    EXPECT_EQ(answer.returned, std::to_string(p.ids.size()));
    // The total is that of the folder, not of the page, so it stays 25 even where nothing is
    // returned.
    EXPECT_EQ(answer.total, "25");
  }
}

// A client that keeps a folder by its UpdateID sees each change of the
// listing, and the share's SystemUpdateID counts the changes found.
TEST(Browse, UpdateIdsMoveWithTheListing) {
  TempDir dir, work;
  const fs::path root = dir / "share";
  touch(root / "Films" / "a.mp4");
  touch(root / "Music" / "s.mp3");
  auto state = test::share_over(root);
  // Captures the state pointer by reference, so after the restart below the same helper asks the
  // new state.
  const auto browse = [&](const std::string& id, const std::string& flag = "BrowseDirectChildren") {
    return read_browse(work, content_directory_action(*state, "Browse", browse_request(id, flag, "0", "0")));
  };
  const auto system_id = [&] {
    return test::xml_field(work, content_directory_action(*state, "GetSystemUpdateID", "").text, "Id");
  };
  const std::string films = browse("Films").update_id;
  const std::string music = browse("Music").update_id;
  EXPECT_NE(films, music);
  // Seeing a folder for the first time is not a change: two folders have been listed by now, and
  // the count is still 1.
  EXPECT_EQ(system_id(), "1");
  EXPECT_EQ(browse("Films").update_id, films);
  EXPECT_EQ(browse("Films", "BrowseMetadata").update_id, films) << "a container's own";
  EXPECT_EQ(browse("Films/a.mp4", "BrowseMetadata").update_id, "1") << "an item's is the SystemUpdateID";
  EXPECT_EQ(system_id(), "1");

  touch(root / "Films" / "b.mp4");
  // The change is found by this browse, which compares the folder with what was seen before; the
  // count asked for after it has therefore gone from 1 to 2.
  const BrowseAnswer added = browse("Films");
  EXPECT_EQ(added.total, "2");
  EXPECT_NE(added.update_id, films);
  EXPECT_EQ(system_id(), "2");
  EXPECT_EQ(browse("Films").update_id, added.update_id);
  // A change in one folder leaves the id of its neighbour alone, though the share's own count has
  // moved.
  EXPECT_EQ(browse("Music").update_id, music);
  EXPECT_EQ(system_id(), "2");
  EXPECT_EQ(browse("Films/a.mp4", "BrowseMetadata").update_id, "2");

  // The same folder after a restart keeps its id; one put in its place does not.
  state = test::share_over(root);
  EXPECT_EQ(browse("Films").update_id, added.update_id);
  // The new folder gets the same name and the same two file names, so those cannot be what tells
  // it apart. Renaming the old one instead of deleting it keeps it on disk, so its inode cannot be
  // handed to the new folder.
  fs::rename(root / "Films", root / "Old");
  touch(root / "Films" / "a.mp4");
  touch(root / "Films" / "b.mp4");
  EXPECT_NE(browse("Films").update_id, added.update_id);
  EXPECT_EQ(system_id(), "2");
}

TEST(Browse, OneAnswerHoldsAtMostFiveThousandElements) {
  TempDir dir;
  const fs::path root = dir / "share";
  fs::create_directories(root);
  // Opening the temporary stream creates an empty file and its destructor closes it at once, so
  // the loop does not pile up open files.
  for (int i = 0; i < 5001; ++i) std::ofstream(root / fmt::format("c{:04}.mp3", i));
  const auto state = test::share_over(root);
  // With 5001 files, start 0 is cut to 5000 by the limit. Start 1 has exactly 5000 left, and start
  // 4999 has two, numbers 4999 and 5000.
  const struct {
    const char* start;
    const char* count;
    std::size_t returned;
  } pages[] = {{"0", "0", 5000}, {"1", "4294967295", 5000}, {"4999", "0", 2}};
  for (const auto& p : pages) {
    const std::string answer =
        content_directory_action(*state, "Browse", browse_request("0", "BrowseDirectChildren", p.start, p.count)).text;
    std::size_t items = 0;
    // Items are counted in the raw answer, where the DIDL text is escaped, which spares an XPath
    // call for each of thousands of elements.
    for (std::size_t at = answer.find("&lt;item "); at != std::string::npos; at = answer.find("&lt;item ", at + 1))
      ++items;
    EXPECT_EQ(items, p.returned) << p.start << " " << p.count;
    EXPECT_NE(
        answer.find(fmt::format("<NumberReturned>{}</NumberReturned><TotalMatches>5001</TotalMatches>", p.returned)),
        std::string::npos)
        << p.start << " " << p.count;
  }
}

TEST(Browse, OneAnswerStopsAtItsByteLimit) {
  TempDir dir;
  const fs::path root = dir / "share";
  fs::create_directories(root);
  // Ampersands grow ninefold through the two escapes: each element here
  // takes about 5 kB of the answer.
  for (int i = 0; i < 1200; ++i) std::ofstream(root / fmt::format("{:04}{}.mp3", i, std::string(200, '&')));
  const auto state = test::share_over(root);
  const std::string answer =
      content_directory_action(*state, "Browse", browse_request("0", "BrowseDirectChildren", "0", "0")).text;
  // 16 is the length of "<NumberReturned>"; stoul then reads digits until the next tag begins.
  const std::size_t returned = std::stoul(answer.substr(answer.find("<NumberReturned>") + 16));
  // 1200 files are far below the limit of 5000 elements, so a shorter answer can only come from
  // the limit on bytes. The lower bound below catches an answer that stops much too early.
  EXPECT_LT(returned, 1200u);
  EXPECT_GT(returned, 500u);
  EXPECT_NE(answer.find("<TotalMatches>1200</TotalMatches>"), std::string::npos);
  // The limit is not held to the byte: the test grants 64 times 6000, or 384,000 bytes, on top of
  // it.
  EXPECT_LT(answer.size(), MAX_BROWSE_BYTES + 64 * 6000);
  // The elements sent are the first ones, whole.
  EXPECT_NE(answer.find(fmt::format("&lt;dc:title&gt;{:04}", returned - 1)), std::string::npos);
  // Titles start with the file's number. If 800 elements were returned, 0799 must be there and
  // 0800 must not, which shows that the answer was cut at the end and skipped nothing there.
  EXPECT_EQ(answer.find(fmt::format("&lt;dc:title&gt;{:04}", returned)), std::string::npos);
}

TEST(Browse, MetadataChildrenAndEmptyResults) {
  TempDir dir, work;
  const fs::path root = dir / "share";
  touch(root / "Movies" / "Action" / "film.mp4");
  touch(root / "Movies" / "Action" / "film.srt");
  touch(root / "A&B.mp4");
  touch(root / "Tom & Jerry" / "ep.mp4");
  fs::create_directories(root / "Empty");
  const auto state = test::share_over(root);
  const auto browse = [&](const std::string& id, const std::string& flag, const std::string& start = "0") {
    return read_browse(work, content_directory_action(*state, "Browse", browse_request(id, flag, start, "0")));
  };
  // Folders come before files: by name alone, "A&B.mp4" would lead the list. The subtitle is
  // absent from its folder's children and their total, yet its metadata can be asked for by id. A
  // file asked for children gives an empty list with total 0, not a fault.
  const struct {
    const char* what;
    std::string id;
    std::string flag;
    std::vector<std::string> ids;
    const char* total;
    std::string start = "0";
  } cases[] = {
      {"the share itself", "0", "BrowseMetadata", {"0"}, "1"},
      {"its children", "0", "BrowseDirectChildren", {"Empty", "Movies", "Tom & Jerry", "A&B.mp4"}, "4"},
      {"an empty id is the share", "", "BrowseDirectChildren", {"Empty", "Movies", "Tom & Jerry", "A&B.mp4"}, "4"},
      {"a subfolder", "Movies/Action", "BrowseDirectChildren", {"Movies/Action/film.mp4"}, "1"},
      {"a file's metadata", "Movies/Action/film.mp4", "BrowseMetadata", {"Movies/Action/film.mp4"}, "1"},
      {"a subtitle's metadata", "Movies/Action/film.srt", "BrowseMetadata", {"Movies/Action/film.srt"}, "1"},
      {"an entity in the id", "Tom &amp; Jerry", "BrowseDirectChildren", {"Tom & Jerry/ep.mp4"}, "1"},
      {"an empty folder", "Empty", "BrowseDirectChildren", {}, "0"},
      {"a page past the end", "Movies", "BrowseDirectChildren", {}, "1", "1"},
      {"a file has no children", "Movies/Action/film.mp4", "BrowseDirectChildren", {}, "0"},
  };
  for (const auto& c : cases) {
    const auto answer = browse(c.id, c.flag, c.start);
    EXPECT_EQ(answer.ids, c.ids) << c.what;
    EXPECT_EQ(answer.returned, std::to_string(c.ids.size())) << c.what;
    EXPECT_EQ(answer.total, c.total) << c.what;
    // An empty DIDL-Lite element holds a line feed, which strict parsers want.
    if (c.ids.empty()) {
      EXPECT_EQ(answer.didl, std::string(DIDL_LITE_OPEN) + "\n</DIDL-Lite>") << c.what;
    }
  }

  // The DIDL text is escaped once more inside Result.
  const std::string raw =
      content_directory_action(*state, "Browse", browse_request("0", "BrowseDirectChildren", "0", "0")).text;
  // The text has to be read raw here, since read_browse undoes one escape. The name A&B is A&amp;B
  // in the DIDL title, and escaping that for Result makes it A&amp;amp;B.
  EXPECT_NE(raw.find("&lt;dc:title&gt;A&amp;amp;B&lt;/dc:title&gt;"), std::string::npos);
  EXPECT_EQ(
      read_browse(work, content_directory_action(*state, "Browse", browse_request("0", "BrowseMetadata", "0", "0")))
          .didl.rfind(DIDL_LITE_OPEN, 0),
      0u);
}

TEST(Browse, MalformedCallsAndUnknownObjectsAreFaults) {
  TempDir dir, work;
  const fs::path root = dir / "share";
  // The refused objects really exist, so 701 comes from the rules and not from a missing file.
  // That includes "x", which lies beside the shared folder, where "../x" would lead.
  touch(root / "Movies" / "film.mp4");
  touch(root / ".hidden" / "a.mp4");
  touch(root / "notes.txt");
  touch(dir / "x");
  // The pipe has the ending of a served type. Opening a FIFO for reading waits for a writer, so a
  // lookup that tried it would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((root / "pipe.mp4").c_str(), 0600), 0);
  const auto state = test::share_over(root);
  const std::string full = browse_request("Movies", "BrowseDirectChildren", "0", "10");
  // Cuts one argument out of a copy, from its opening tag through its closing one. The 3 covers
  // "</" and ">": for BrowseFlag the closing tag is 10 + 3 characters long.
  const auto without = [&](const std::string& name) {
    const std::size_t open = full.find("<" + name + ">");
    const std::size_t close = full.find("</" + name + ">") + name.size() + 3;
    return std::string(full).erase(open, close - open);
  };
  // Two kinds of failure are kept apart: 402 for an argument that is missing or cannot be read,
  // 701 for a readable id that names nothing served. The flag must match exactly, with no blanks
  // or other case, whereas numbers may have blanks round them. An id is not trimmed either, so "
  // 0" is not the share.
  const struct {
    const char* what;
    std::string body;
    const char* code;
  } cases[] = {
      {"no ObjectID", without("ObjectID"), "402"},
      {"no BrowseFlag", without("BrowseFlag"), "402"},
      {"no StartingIndex", without("StartingIndex"), "402"},
      {"no RequestedCount", without("RequestedCount"), "402"},
      {"not XML", "ObjectID=0", "402"},
      {"a flag in lower case", browse_request("Movies", "browsemetadata", "0", "0"), "402"},
      {"blanks around the flag", browse_request("Movies", " BrowseMetadata ", "0", "0"), "402"},
      {"a negative index", browse_request("Movies", "BrowseDirectChildren", "-1", "2"), "402"},
      {"a count that is no number", browse_request("Movies", "BrowseDirectChildren", "0", "5x"), "402"},
      {"an empty count", browse_request("Movies", "BrowseDirectChildren", "0", ""), "402"},
      {"past ui4", browse_request("Movies", "BrowseDirectChildren", "4294967296", "0"), "402"},
      {"blanks make another id", browse_request(" 0", "BrowseDirectChildren", "0", "0"), "701"},
      {"parent", browse_request("../x", "BrowseMetadata", "0", "0"), "701"},
      {"absolute", browse_request("/etc", "BrowseDirectChildren", "0", "0"), "701"},
      {"drive", browse_request("C:\\x", "BrowseDirectChildren", "0", "0"), "701"},
      {"hidden", browse_request(".hidden/a.mp4", "BrowseMetadata", "0", "0"), "701"},
      {"other type", browse_request("notes.txt", "BrowseMetadata", "0", "0"), "701"},
      {"a FIFO", browse_request("pipe.mp4", "BrowseMetadata", "0", "0"), "701"},
      {"missing", browse_request("gone.mp4", "BrowseMetadata", "0", "0"), "701"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fault_code(work, content_directory_action(*state, "Browse", c.body)), c.code) << c.what;
  EXPECT_EQ(content_directory_action(*state, "Browse", without("Filter") + without("SortCriteria")).fault, false)
      << "the arguments no one reads may be left out";
}

TEST(UpnpRoutes, AnswerDescriptionsAndControl) {
  TempDir dir;
  touch(dir / "a.mp4");
  const auto state = test::share_over(dir.path());
  HttpRequest post{"POST",
                   "/cd/control",
                   {{"soapaction", "\"" + CD + "#Browse\""}},
                   browse_request("0", "BrowseDirectChildren", "0", "0")};
  // An empty body has a known action but no arguments, so it gets as far as 402; the request
  // without a soapaction header below has an empty action name and ends at 401.
  HttpRequest malformed{"POST", "/cd/control", {{"soapaction", "\"" + CD + "#Browse\""}}, ""};
  HttpRequest cm{"POST", "/cm/control", {{"soapaction", CM + "#GetCurrentConnectionIDs"}}, ""};
  HttpRequest bare{"POST", "/cm/control", {}, ""};
  HttpRequest get{"GET", "/desc.xml", {}, ""};
  const struct {
    UpnpRoute route;
    // A reference, so the requests must be named variables that outlive the table.
    const HttpRequest& request;
    std::string body;
    // Rows without a status expect success. SOAP over HTTP sends a fault with status 500, so both
    // fault rows name it.
    const char* status = "200 OK";
  } cases[] = {
      {UpnpRoute::device_description, get, device_description(*state)},
      {UpnpRoute::content_directory_scpd, get, std::string(CONTENT_DIRECTORY_SCPD)},
      {UpnpRoute::connection_manager_scpd, get, std::string(CONNECTION_MANAGER_SCPD)},
      {UpnpRoute::content_directory_control, post, content_directory_action(*state, "Browse", post.body).text},
      {UpnpRoute::content_directory_control, malformed, soap_fault(402, "Invalid Args"), "500 Internal Server Error"},
      {UpnpRoute::connection_manager_control, cm,
       envelope("GetCurrentConnectionIDs", CM, "<ConnectionIDs>0</ConnectionIDs>")},
      {UpnpRoute::connection_manager_control, bare, soap_fault(401, "Invalid Action"), "500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    const PlainAnswer answer = upnp_route_answer(*state, c.route, c.request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.content_type, XML_CONTENT_TYPE);
    EXPECT_EQ(answer.extra_lines, "");
    EXPECT_EQ(answer.body, c.body);
  }
}

}  // namespace
}  // namespace lorvey
