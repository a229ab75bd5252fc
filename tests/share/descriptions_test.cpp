/*
 * Checks the UPnP texts that describe the share: the escaping of text for XML, the device
 * description built for one uuid and name, and the two fixed service descriptions. Documents are
 * looked at twice. lines_of splits the raw text so that its layout can be pinned by line index,
 * and xmllint and xpath then read it as XML, with escapes undone and namespaces resolved.
 */
#include "share/descriptions.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/version.h"
#include "share/upnp_test_util.h"

namespace lorvey {
namespace {

using test::TempDir;
using test::xml_field;
using test::xmllint;
using test::xpath;

// What follows the last line feed always counts as a line, so text ending in one gives an empty
// last line, and empty text gives one empty line. On the last round lf is npos; lf - at is then
// huge and substr cuts it to what is left.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (true) {
    const std::size_t lf = text.find('\n', at);
    lines.emplace_back(text.substr(at, lf - at));
    if (lf == std::string_view::npos) return lines;
    at = lf + 1;
  }
}

TEST(XmlEscape, EscapesMarkupAndDropsControlCharacters) {
  // Both columns are std::string so that a NUL can sit inside a case; the length 12 carries the
  // text past it. That literal is split before "del" because d and e are hex digits and would be
  // read as part of \x1b.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"<a href=\"x\">'b'</a>", "&lt;a href=&quot;x&quot;&gt;&apos;b&apos;&lt;/a&gt;"},
      {"&lt; stays text", "&amp;lt; stays text"},
      {"&x", "&amp;x"},
      {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
      {std::string("nul\0esc\x1b"
                   "del\x7f",
                   12),
       "nulescdel"},
      {"next\u0085line\u009f", "nextline"},
      {"\u00a0\u00e9\u4e2d\U0001F600", "\u00a0\u00e9\u4e2d\U0001F600"},
      {"bad\xff\xc3(", "bad\uFFFD\uFFFD("},
      {"non\uFFFE\uFFFFchar", "nonchar"},
      {"", ""},
  };
  // Invalid bytes and forbidden characters fare differently: \xff and the cut-off \xc3 become one
  // U+FFFD apiece and the bracket after them survives, while U+FFFE, U+FFFF, DEL and the C1
  // controls vanish without a mark. An ampersand that already starts an entity is escaped again.
  for (const auto& c : cases) EXPECT_EQ(xml_escape(c.in), c.out) << c.in;
}

TEST(DeviceDescription, IsSeventeenLinesOfWellFormedXmlWithEveryField) {
  TempDir dir;
  const std::string uuid = "01234567-89ab-4def-a123-456789abcdef";
  const std::string doc = device_description_text(uuid, "Lorvey Remote (Tom & <Jerry> \"den\"\x01)");

  const auto lines = lines_of(doc);
  // Asserted, not just expected, because the fixed indexes below would run past the end of a
  // shorter vector. With </root> as the last line it also means that no line feed follows the
  // closing tag.
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines.front(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  EXPECT_EQ(lines.back(), "</root>");
  EXPECT_EQ(doc.find('\r'), std::string::npos);
  EXPECT_EQ(lines[5], "<friendlyName>Lorvey Remote (Tom &amp; &lt;Jerry&gt; &quot;den&quot;)</friendlyName>");
  EXPECT_EQ(lines[9], "<UDN>uuid:" + uuid + "</UDN>");

  const auto lint = xmllint(dir, doc);
  EXPECT_EQ(lint.status, 0) << lint.output;
  EXPECT_EQ(lint.output, "");
  EXPECT_EQ(xpath(dir, doc, "namespace-uri(/*)"), "urn:schemas-upnp-org:device-1-0");
  EXPECT_EQ(xpath(dir, doc, "namespace-uri(//*[local-name()='X_DLNADOC'])"), "urn:schemas-dlna-org:device-1-0");

  // Values as a parser gives them back: the name is unescaped again, but its \x01 is gone for
  // good.
  const struct {
    const char* field;
    std::string value;
  } fields[] = {
      {"major", "1"},
      {"minor", "0"},
      {"deviceType", "urn:schemas-upnp-org:device:MediaServer:1"},
      {"friendlyName", "Lorvey Remote (Tom & <Jerry> \"den\")"},
      {"manufacturer", "Lorvey Remote"},
      {"modelName", "Lorvey Remote"},
      {"modelNumber", std::string(OWN_VERSION)},
      {"UDN", "uuid:" + uuid},
      {"X_DLNADOC", "DMS-1.50"},
  };
  for (const auto& f : fields) EXPECT_EQ(xml_field(dir, doc, f.field), f.value) << f.field;

  const struct {
    int n;
    const char* type;
    const char* id;
    const char* prefix;
  } services[] = {
      {1, "urn:schemas-upnp-org:service:ContentDirectory:1", "urn:upnp-org:serviceId:ContentDirectory", "/cd"},
      {2, "urn:schemas-upnp-org:service:ConnectionManager:1", "urn:upnp-org:serviceId:ConnectionManager", "/cm"},
  };
  for (const auto& s : services) {
    const auto field = [&](const char* name) {
      // The brackets around the first step make the number count services across the whole
      // document; without them it would count among the children of one parent.
      return xpath(dir, doc, fmt::format("string((//*[local-name()='service'])[{}]/*[local-name()='{}'])", s.n, name));
    };
    EXPECT_EQ(field("serviceType"), s.type);
    EXPECT_EQ(field("serviceId"), s.id);
    EXPECT_EQ(field("SCPDURL"), std::string(s.prefix) + "/scpd.xml");
    EXPECT_EQ(field("controlURL"), std::string(s.prefix) + "/control");
    EXPECT_EQ(field("eventSubURL"), std::string(s.prefix) + "/event");
  }
  EXPECT_EQ(xpath(dir, doc, "count(//*[local-name()='service'])"), "2");
  for (const char* absent : {"URLBase", "iconList", "presentationURL", "serialNumber"}) {
    EXPECT_EQ(doc.find(absent), std::string::npos) << absent;
  }
}

TEST(ServiceDescriptions, HaveTheirExactSizesLayoutAndActions) {
  TempDir dir;
  // Sizes are exact, so an edit to either text, even to its white space, has to be matched here.
  // Actions stand in document order.
  const struct {
    std::string_view doc;
    std::size_t bytes;
    std::size_t lines;
    std::vector<std::string> actions;
    std::size_t variables;
  } cases[] = {
      {CONTENT_DIRECTORY_SCPD,
       3526,
       32,
       {"Browse", "GetSystemUpdateID", "GetSortCapabilities", "GetSearchCapabilities"},
       11},
      {CONNECTION_MANAGER_SCPD,
       3425,
       31,
       {"GetProtocolInfo", "GetCurrentConnectionIDs", "GetCurrentConnectionInfo"},
       10},
  };
  for (const auto& c : cases) {
    const std::string doc(c.doc);
    EXPECT_EQ(doc.size(), c.bytes);
    EXPECT_EQ(lines_of(doc).size(), c.lines);
    EXPECT_EQ(doc.back(), '>');
    const auto lint = xmllint(dir, doc);
    EXPECT_EQ(lint.status, 0) << lint.output;
    EXPECT_EQ(lint.output, "");
    EXPECT_EQ(xpath(dir, doc, "namespace-uri(/*)"), "urn:schemas-upnp-org:service-1-0");
    EXPECT_EQ(xpath(dir, doc, "count(//*[local-name()='stateVariable'])"), std::to_string(c.variables));
    EXPECT_EQ(xpath(dir, doc, "count(//*[local-name()='action'])"), std::to_string(c.actions.size()));
    // Every argument's type is declared.
    EXPECT_EQ(xpath(dir, doc,
                    "count(//*[local-name()='relatedStateVariable'][not(. = //*[local-name()='stateVariable']/"
                    "*[local-name()='name'])])"),
              "0");
    // XPath counts from 1, hence i + 1. With the count above, this pins both the set of actions
    // and their order.
    for (std::size_t i = 0; i < c.actions.size(); ++i) {
      EXPECT_EQ(xpath(dir, doc, fmt::format("string((//*[local-name()='action'])[{}]/*[local-name()='name'])", i + 1)),
                c.actions[i]);
    }
  }

  // Browse's ten arguments stand one per line; one-argument actions on one line.
  const auto cd = lines_of(CONTENT_DIRECTORY_SCPD);
  EXPECT_EQ(cd[3], "<action><name>Browse</name><argumentList>");
  EXPECT_EQ(cd[4],
            "<argument><name>ObjectID</name><direction>in</direction>"
            "<relatedStateVariable>A_ARG_TYPE_ObjectID</relatedStateVariable></argument>");
  // Browse opens at index 3 and its ten arguments take 4 to 13, so its closing tags fall on 14 and
  // the next action on 15.
  EXPECT_EQ(cd[14], "</argumentList></action>");
  EXPECT_EQ(cd[15],
            "<action><name>GetSystemUpdateID</name><argumentList><argument><name>Id</name><direction>out"
            "</direction><relatedStateVariable>SystemUpdateID</relatedStateVariable></argument></argumentList>"
            "</action>");
  EXPECT_EQ(cd[21],
            "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_BrowseFlag</name><dataType>string</dataType>"
            "<allowedValueList><allowedValue>BrowseMetadata</allowedValue><allowedValue>BrowseDirectChildren"
            "</allowedValue></allowedValueList></stateVariable>");
  EXPECT_EQ(cd.back(), "</serviceStateTable></scpd>");
  const auto cm = lines_of(CONNECTION_MANAGER_SCPD);
  EXPECT_EQ(cm[8], "<action><name>GetCurrentConnectionInfo</name><argumentList>");
  EXPECT_EQ(cm[9],
            "<argument><name>ConnectionID</name><direction>in</direction>"
            "<relatedStateVariable>A_ARG_TYPE_ConnectionID</relatedStateVariable></argument>");
  EXPECT_EQ(cm[20],
            "<stateVariable sendEvents=\"yes\"><name>SourceProtocolInfo</name><dataType>string</dataType>"
            "</stateVariable>");
  EXPECT_EQ(cm[27],
            "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_ConnectionID</name><dataType>i4</dataType>"
            "</stateVariable>");
}

}  // namespace
}  // namespace lorvey
