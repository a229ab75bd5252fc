/*
 * Checks how a TV's XML replies become device and audio records. The tests climb in layers:
 * cutting an element's raw text, decoding references, reading numbers and MAC addresses, then
 * whole records, and last the queries against a FakeTv that serves prepared replies. The parsers
 * work on strings alone, so most rules are tested without a connection. When a low layer fails,
 * the record tests above it are likely to fail with it, so read the failures from the top.
 */
#include "ecp/device_info.h"

#include <gtest/gtest.h>

#include "ecp/ecp_client.h"
#include "support/fake_tv.h"

namespace lorvey {
namespace {

using test::FakeTv;
using test::read_fixture;
using test::Reply;

// The parser tests hand this in as the TV's address and expect it back as the host, and as the
// name when the reply offers none. Nothing here connects to it; the queries use the FakeTv's own
// address.
constexpr const char* kAddress = "192.168.1.50";

// Keeps the tables short, with the bytes in the order in which the text form writes them.
MacAddress mac(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint8_t e, std::uint8_t f) {
  return {a, b, c, d, e, f};
}

// ---------------------------------------------------------------- xml_tag_text

TEST(XmlTagText, CutsTheFirstElementExactly) {
  // The opening tag must match to the letter: an attribute, a space before '>', a self-closing
  // form or another case all count as no element. The closing tag is looked for after the opening
  // one, so a stray "</a>" in front does no harm.
  struct Case {
    std::string text, tag;
    // Nothing means that no complete element was found, while an empty string means one with no
    // text. The name fallback in parse_device_info depends on that difference.
    std::optional<std::string> raw;
  } cases[] = {
      {"<a>x</a>", "a", "x"},
      {"<a></a>", "a", ""},
      {"<a> x &amp; y\n</a>", "a", " x &amp; y\n"},  // neither trimmed nor decoded
      {"<a>1</a><a>2</a>", "a", "1"},
      {"<a><a>x</a></a>", "a", "<a>x"},  // the first closing tag ends it
      {"<ab>x</ab><a>y</a>", "a", "y"},
      {"<a>x</ab></a>", "a", "x</ab>"},
      {"</a><a>x</a>", "a", "x"},
      {"<a>", "a", std::nullopt},
      {"<a>x", "a", std::nullopt},
      {"</a><a>x", "a", std::nullopt},
      {"<a/>", "a", std::nullopt},
      {"<a />x</a>", "a", std::nullopt},
      {"<a b=\"1\">x</a>", "a", std::nullopt},
      {"<a >x</a>", "a", std::nullopt},
      {"<A>x</A>", "a", std::nullopt},
      {"", "a", std::nullopt},
      {std::string("<a>x\0y</a>", 10), "a", std::string("x\0y", 3)},
  };
  // The row with a NUL has a length of 10 bytes, 3 for the opening tag, 3 of content and 4 for the
  // closing tag, so the text must be cut by length and not at the NUL.
  for (const auto& c : cases) EXPECT_EQ(xml_tag_text(c.text, c.tag), c.raw) << c.text;
}

// ---------------------------------------------------------------- xml_unescape

TEST(XmlUnescape, DecodesWellFormedReferencesOnly) {
  // A reference that can't be decoded stays as written, so those rows expect their input back.
  // That covers unknown names, wrong case, missing digits, surrogates from D800 to DFFF and values
  // above 10FFFF. One plus before the digits is accepted, in decimal and in hexadecimal.
  struct Case {
    std::string raw, text;
  } cases[] = {
      {"plain text", "plain text"},
      {"&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
      {"Tom &amp; Jerry&#33;", "Tom & Jerry!"},
      {"&#65;&#x42;&#X43;&#x6a;&#x6A;", "ABCjj"},
      {"&#+65;&#x+41;", "AA"},
      {"&#00000065;", "A"},              // ';' ten bytes after '&'
      {"&#000000065;", "&#000000065;"},  // eleven: too far
      {"&#0;", std::string(1, '\0')},
      {"&#127;&#128;&#x7FF;&#x800;", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80"},
      {"&#xD7FF;&#xE000;", "\xED\x9F\xBF\xEE\x80\x80"},
      {"&#x1F600;&#1114111;", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"&#xD800;", "&#xD800;"},
      {"&#xDFFF;", "&#xDFFF;"},
      {"&#x110000;", "&#x110000;"},
      {"&#1114112;", "&#1114112;"},
      {"&amp;lt;", "&lt;"},  // decoded text is never scanned again
      {"&amplt;", "&amplt;"},
      {"&nbsp;&copy;&AMP;", "&nbsp;&copy;&AMP;"},
      {"&amp", "&amp"},
      {"a & b", "a & b"},
      {"&;", "&;"},
      {"&#;&#x;&#X;&#+;", "&#;&#x;&#X;&#+;"},
      {"&#-65;&#6a;&# 65;&#++65;&#x-41;&#xg;", "&#-65;&#6a;&# 65;&#++65;&#x-41;&#xg;"},
      {"&#x&#65;", "&#xA"},  // the rest of a failed reference is scanned on
      {"&&amp;&", "&&&"},
      {"&#38;amp;", "&amp;"},
      {"trailing &", "trailing &"},
  };
  // Decoding is a single pass from left to right: "&#38;amp;" gives an ampersand followed by the
  // untouched "amp;", so the result "&amp;" is not decoded once more.
  for (const auto& c : cases) EXPECT_EQ(xml_unescape(c.raw), c.text) << c.raw;
}

// ---------------------------------------------------------------- xml_ms_value

TEST(XmlMsValue, ReadsMillisecondsWithOrWithoutUnit) {
  // Zero is the answer for a real zero and for everything that can't be read, such as a missing
  // element, a fraction, a negative number or one past 64 bits. Callers can't tell these apart.
  struct Case {
    std::string raw;  // inside <p>...</p>
    // In "12345msms" both units are taken off the end. In "12345 ms ms" the space left after
    // removing the last one stops the repetition, "12345 ms" remains, and that is no number.
    std::uint64_t ms;
  } cases[] = {
      {"12345 ms", 12345},
      {"12345ms", 12345},
      {"12345", 12345},
      {" \n12345 ms\t", 12345},
      // XML's white space alone is trimmed, never VT, FF or NBSP.
      {"\v12345 ms", 0},
      {"12345\f", 0},
      {"\xc2\xa0" "12345 ms", 0},
      {"12345 \xc2\xa0ms", 0},
      {"12345msms", 12345},
      {"12345 ms ms", 0},  // only repetitions right at the end go
      {"+5 ms", 5},
      {"007", 7},
      {"18446744073709551615 ms", 18446744073709551615ull},
      {"18446744073709551616", 0},
      {"n/a", 0},
      {"", 0},
      {"ms", 0},
      {"-5 ms", 0},
      {"12 34", 0},
      {"12MS", 0},
      {"1.5 s", 0},
  };
  // The value is wrapped in an element here, so each row passes through the tag search too.
  for (const auto& c : cases) EXPECT_EQ(xml_ms_value("<p>" + c.raw + "</p>", "p"), c.ms) << c.raw;
  // No "p" element at all reads as 0, the same as an unreadable one.
  EXPECT_EQ(xml_ms_value("<q>5</q>", "p"), 0u);
}

TEST(XmlMsValue, RealMediaPlayerReplies) {
  const std::string live = read_fixture("rokuecp__media-player-pluto-live.xml");
  // A position of 73313 is 73.313 seconds, within a duration of 95 seconds.
  EXPECT_EQ(xml_ms_value(live, "position"), 73313u);
  EXPECT_EQ(xml_ms_value(live, "duration"), 95000u);
  const std::string paused = read_fixture("rokuecp__media-player-amazon-pause.xml");
  EXPECT_EQ(xml_ms_value(paused, "position"), 139051u);
  // A duration of 0 can stand beside a position of 139051, so code that uses both must not assume
  // that the position is the smaller or divide by the duration unchecked.
  EXPECT_EQ(xml_ms_value(paused, "duration"), 0u);
  EXPECT_EQ(xml_ms_value(read_fixture("rokuecp__media-player-close.xml"), "position"), 0u);
}

// ---------------------------------------------------------------- MAC

TEST(ParseMac, SixHexadecimalBytes) {
  // The limit is on the value of each part and not on its digits: "000ff" is 255 and passes, "100"
  // is 256 and fails. White space is dropped around the whole address only, so "a :b" fails. There
  // must be exactly six parts, none of them empty, with colons between them.
  struct Case {
    std::string text;
    std::optional<MacAddress> mac;
  } cases[] = {
      {"d8:13:99:f8:b0:c6", mac(0xd8, 0x13, 0x99, 0xf8, 0xb0, 0xc6)},
      {"D8:13:99:F8:B0:C6", mac(0xd8, 0x13, 0x99, 0xf8, 0xb0, 0xc6)},
      {"a:b:c:d:e:f", mac(0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f)},
      {" \t00:11:22:33:44:55\n", mac(0x00, 0x11, 0x22, 0x33, 0x44, 0x55)},
      {"+a:0:000ff:0:0:+1", mac(0x0a, 0, 0xff, 0, 0, 1)},
      {"a-b-c-d-e-f", std::nullopt},
      {"a:b:c:d:e", std::nullopt},
      {"a:b:c:d:e:f:0", std::nullopt},
      {"a:b:c:d:e:f:", std::nullopt},
      {":a:b:c:d:e", std::nullopt},
      {"a::c:d:e:f", std::nullopt},
      {"100:b:c:d:e:f", std::nullopt},
      {"g:b:c:d:e:f", std::nullopt},
      {"+:b:c:d:e:f", std::nullopt},
      {"-a:b:c:d:e:f", std::nullopt},
      {"0xa:b:c:d:e:f", std::nullopt},
      {"a :b:c:d:e:f", std::nullopt},
      {"a:b:c:d:e:f\xFF", std::nullopt},
      {"", std::nullopt},
  };
  // Text that fails gives nothing at all; the parts read before the fault are not handed out.
  for (const auto& c : cases) EXPECT_EQ(parse_mac(c.text), c.mac) << c.text;
}

// Bytes below 16 keep their leading zero, so the text has the same length for every address.
TEST(FormatMac, LowerCaseTwoDigitsForTheWakeRecord) {
  EXPECT_EQ(format_mac(mac(0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f)), "0a:0b:0c:0d:0e:0f");
  EXPECT_EQ(format_mac(mac(0xD4, 0x3A, 0x2E, 0x07, 0xFD, 0xCB)), "d4:3a:2e:07:fd:cb");
  const MacAddress m = mac(0, 0xff, 0x10, 1, 0xab, 0x99);
  // Reading back what was written must give the same bytes; 0 and 1 are among them because they
  // need padding.
  EXPECT_EQ(parse_mac(format_mac(m)), m);
}

// ---------------------------------------------------------------- device info

TEST(ParseDeviceInfo, RealReplies) {
  struct Case {
    const char* fixture;
    // The records are filled by position, so the bare booleans follow the order in which
    // DeviceInfo declares its members. Reordering those members would change what these rows
    // expect, without a compile error where the types agree.
    DeviceInfo info;
  } cases[] = {
      {"rokuecp__device-info-3500x.xml",
       {kAddress,
        "My Roku Stick",
        {{"Model", "Roku Stick"},
         {"Model number", "3500X"},
         {"Software", "10.0.0"},
         {"Picture", "720p"},
         {"Network", "NetworkSSID"},
         {"Connection", "wifi"}},
        false,
        false,
        true,
        mac(0xb0, 0xa7, 0x37, 0x6a, 0xec, 0x2d)}},
      // <user-device-name/> is no element with text: the friendly name is used.
      {"rokuecp__device-info-c147x.xml",
       {kAddress,
        "TCL\xE2\x80\xA2Roku TV - X000008YG08J",
        {{"Model", "TCL\xE2\x80\xA2Roku TV"},
         {"Model number", "C147X"},
         {"Software", "11.5.0"},
         {"Picture", "1080p"},
         {"Network", "NetworkSSID"},
         {"Connection", "wifi"}},
        true,
        false,
        false,
        mac(0xd4, 0xab, 0xcd, 0xf8, 0xe1, 0xd5)}},
      {"home-assistant-core__rokutv-device-info.xml",
       {kAddress,
        "58\" Onn Roku TV",
        {{"Model", "Onn Roku TV"},
         {"Model number", "7820X"},
         {"Software", "9.2.0"},
         {"Network", "NetworkSSID"},
         {"Connection", "wifi"}},
        true,
        false,
        true,
        mac(0xd8, 0x13, 0x99, 0xf8, 0xb0, 0xc6)}},
      // On ethernet the ethernet MAC is the one to wake.
      {"rokuecp__device-info-standby.xml",
       {kAddress,
        "My Roku 3",
        {{"Model number", "4200X"}, {"Software", "7.5.0"}, {"Connection", "ethernet"}},
        false,
        false,
        false,
        mac(0xb0, 0xa7, 0x37, 0x96, 0x4d, 0xfa)}},
  };
  for (const auto& c : cases) {
    // The whole record is compared, so a detail row too many or in another place fails as surely
    // as a wrong name. A detail the TV doesn't report has no row: the third reply has no "Picture"
    // and the fourth no "Model".
    EXPECT_EQ(parse_device_info(kAddress, read_fixture(c.fixture)), c.info) << c.fixture;
  }
}

TEST(ParseDeviceInfo, NameFallsBackInOrderAndDecodes) {
  // The order is the user's name, the friendly name, the model name and then the address. An
  // element that is self-closed, unclosed or carries an attribute counts as absent and passes the
  // turn on, while a present but empty one ends the search and leads straight to the address.
  struct Case {
    std::string xml;
    // The name is decoded but not trimmed, and a single NUL is not empty, so it stands as a name
    // of one byte. Format directives and markup come through as plain characters.
    std::string name;
  } cases[] = {
      {"<user-device-name>Den</user-device-name><friendly-device-name>F</friendly-device-name>", "Den"},
      {"<friendly-device-name>F</friendly-device-name><model-name>M</model-name>", "F"},
      {"<model-name>M</model-name>", "M"},
      // The first one present decides, even when it is empty.
      {"<user-device-name></user-device-name><friendly-device-name>F</friendly-device-name>", kAddress},
      {"<friendly-device-name></friendly-device-name><model-name>M</model-name>", kAddress},
      {"<user-device-name x=\"1\">U</user-device-name><model-name>M</model-name>", "M"},
      {"<user-device-name>unclosed<model-name>M</model-name>", "M"},
      {"<user-device-name>Tom &amp; Jerry&#39;s</user-device-name>", "Tom & Jerry's"},
      {"<user-device-name>&#0;</user-device-name>", std::string(1, '\0')},
      {"<user-device-name>a&#0;b</user-device-name>", std::string("a\0b", 3)},
      {"<user-device-name>{} %s%n {0:>99999}</user-device-name>", "{} %s%n {0:>99999}"},
      {"<user-device-name>&lt;script&gt;</user-device-name>", "<script>"},
      {"<user-device-name> Den </user-device-name>", " Den "},
      {"", kAddress},
  };
  for (const auto& c : cases) {
    const DeviceInfo info = parse_device_info(kAddress, c.xml);
    EXPECT_EQ(info.name, c.name) << c.xml;
    // A name cut at its NUL would show here as a wrong count: the decoded "a&#0;b" must keep 3
    // bytes.
    EXPECT_EQ(info.name.size(), c.name.size()) << c.xml;
    EXPECT_EQ(info.host, kAddress);
  }
}

// The text is compared as it stands, without trimming or folding case, so " true", "True" and "1"
// all leave the flag off. An absent element leaves it off as well.
TEST(ParseDeviceInfo, FlagsAreExactWords) {
  struct Case {
    std::string xml;
    bool is_tv, limited, find_remote;
  } cases[] = {
      {"<is-tv>true</is-tv><ecp-setting-mode>limited</ecp-setting-mode>"
       "<supports-find-remote>true</supports-find-remote>",
       true, true, true},
      {"<is-tv>True</is-tv><ecp-setting-mode>Limited</ecp-setting-mode>"
       "<supports-find-remote>TRUE</supports-find-remote>",
       false, false, false},
      {"<is-tv> true</is-tv><ecp-setting-mode>limited </ecp-setting-mode>"
       "<supports-find-remote>1</supports-find-remote>",
       false, false, false},
      {"<ecp-setting-mode>default</ecp-setting-mode><is-tv>false</is-tv>", false, false, false},
      {"<is-tv/><ecp-setting-mode/>", false, false, false},
  };
  // The message gives the whole reply because several rows expect the same three values.
  for (const auto& c : cases) {
    const DeviceInfo info = parse_device_info(kAddress, c.xml);
    EXPECT_EQ(info.is_tv, c.is_tv) << c.xml;
    EXPECT_EQ(info.limited, c.limited) << c.xml;
    EXPECT_EQ(info.find_remote, c.find_remote) << c.xml;
  }
}

TEST(ParseDeviceInfo, MacFollowsTheNetworkType) {
  // Both addresses are present and differ in each byte, so a mix-up of the two can't pass
  // unnoticed.
  const std::string macs = "<wifi-mac>a:b:c:d:e:f</wifi-mac><ethernet-mac>1:2:3:4:5:6</ethernet-mac>";
  const auto wifi = mac(0xa, 0xb, 0xc, 0xd, 0xe, 0xf);
  const auto wired = mac(1, 2, 3, 4, 5, 6);
  struct Case {
    std::string xml;
    // Only the exact word "ethernet" selects the wired address; other text or no type at all
    // selects the wireless one. There is no falling back from the selected address to the other: a
    // wired TV that reports only a wireless address gets none.
    std::optional<MacAddress> mac;
  } cases[] = {
      {macs + "<network-type>ethernet</network-type>", wired},
      {macs + "<network-type>wifi</network-type>", wifi},
      {macs, wifi},
      {macs + "<network-type>Ethernet</network-type>", wifi},
      {macs + "<network-type> ethernet</network-type>", wifi},
      {"<wifi-mac>a:b:c:d:e:f</wifi-mac><network-type>ethernet</network-type>", std::nullopt},
      {"<ethernet-mac>1:2:3:4:5:6</ethernet-mac>", std::nullopt},
      {"<wifi-mac>a-b-c-d-e-f</wifi-mac>", std::nullopt},
      {"<wifi-mac> a:b:c:d:e:f\n</wifi-mac>", wifi},
      {"<wifi-mac>&#97;:b:c:d:e:f</wifi-mac>", std::nullopt},  // raw text, not decoded
  };
  // The address itself may have white space around it, unlike the network type, where a leading
  // space already makes it another word.
  for (const auto& c : cases) EXPECT_EQ(parse_device_info(kAddress, c.xml).mac, c.mac) << c.xml;
}

TEST(ParseDeviceInfo, DetailRowsInTableOrderOnlyWhenNotEmpty) {
  // The elements stand in another order than the rows expected below, so the order must come from
  // the parser's table and not from the reply. The empty resolution and the self-closed model
  // number must leave no row behind.
  const std::string xml =
      "<network-type>wifi</network-type><network-name>Bob&apos;s &#x2022; net</network-name>"
      "<ui-resolution></ui-resolution><software-version>14.1.4</software-version>"
      "<model-number/><friendly-model-name>Roku Ultra</friendly-model-name>";
  // References are decoded in the rows too: &#x2022; becomes the three bytes E2 80 A2.
  const std::vector<DetailRow> expected{
      {"Model", "Roku Ultra"}, {"Software", "14.1.4"}, {"Network", "Bob's \xE2\x80\xA2 net"}, {"Connection", "wifi"}};
  EXPECT_EQ(parse_device_info(kAddress, xml).details, expected);
}

TEST(ParseDeviceInfo, AReplyWithoutTagsStillGivesARecord) {
  // Parsing has no failure result: blank, broken or non-UTF-8 text must still give a usable
  // record.
  for (std::string_view xml : {"", "<device-info/>", "not xml at all \xFF\xFE", "<<<>>>&&&;;;"}) {
    // Only the address and the name are set, so the comparison also holds the flags, the rows and
    // the MAC to their defaults.
    DeviceInfo expected;
    expected.host = kAddress;
    expected.name = kAddress;
    EXPECT_EQ(parse_device_info(kAddress, xml), expected) << xml;
  }
}

// ---------------------------------------------------------------- audio device

constexpr std::string_view kAudioReply =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<audio-device>\n"
    "  <capabilities><volume-range>0-100</volume-range></capabilities>\n"
    "  <global>\n"
    "    <muted>false</muted>\n"
    "    <volume>15</volume>\n"
    "    <destination-list>tv-speaker</destination-list>\n"
    "  </global>\n"
    "</audio-device>\n";

// The volume is required and the mute is not: without a readable volume the result is an error,
// while a missing or inexact "muted" counts as not muted. The volume is trimmed and may have a
// plus, and it is not limited to 100, so 150 is passed on; the bound is that of 32 bits.
TEST(ParseAudioDevice, VolumeAndMuteFromTheGlobalElement) {
  struct Case {
    std::string xml;
    std::optional<AudioState> state;  // nothing: "no volume reported"
  } cases[] = {
      {std::string(kAudioReply), AudioState{15, false}},
      {"<global><volume>150</volume><muted>true</muted></global>", AudioState{150, true}},
      {"<global><volume> +7\n</volume></global>", AudioState{7, false}},
      {"<global><volume>4294967295</volume><muted>True</muted></global>", AudioState{4294967295u, false}},
      {"<global><volume>0</volume><muted> true</muted></global>", AudioState{0, false}},
      // Only what stands inside "global" counts.
      {"<muted>true</muted><global><volume>3</volume></global>", AudioState{3, false}},
      {"<volume>5</volume><global></global>", std::nullopt},
      {"<volume>5</volume>", std::nullopt},
      {"<global><volume>abc</volume></global>", std::nullopt},
      {"<global><volume></volume></global>", std::nullopt},
      {"<global><volume>-1</volume></global>", std::nullopt},
      {"<global><volume>4294967296</volume></global>", std::nullopt},
      {"<global><volume>1 0</volume></global>", std::nullopt},
      {"<global><volume/></global>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = parse_audio_device(c.xml);
    // The failed branch checks the exact sentence, so an absent element and a malformed number
    // must be reported alike.
    if (c.state) {
      ASSERT_TRUE(result.ok()) << c.xml << ": " << result.error();
      EXPECT_EQ(*result, *c.state) << c.xml;
    } else {
      ASSERT_FALSE(result.ok()) << c.xml;
      EXPECT_EQ(result.error(), "no volume reported");
    }
  }
}

// ---------------------------------------------------------------- queries

TEST(QueryDeviceInfo, AsksTheTvAndReadsItsReply) {
  // The expected record comes from the parser given the same fixture, so this test is about the
  // request and the address passed along; the parsing has its own tests above.
  FakeTv tv;
  tv.serve_fixture("GET", "/query/device-info", "rokuecp__device-info-3500x.xml");
  const auto info = query_device_info(tv.address());
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(*info, parse_device_info(tv.address(), read_fixture("rokuecp__device-info-3500x.xml")));
  EXPECT_EQ(info->host, tv.address());
  EXPECT_EQ(info->name, "My Roku Stick");
  // Exactly one request may go out for one query. The assertion stops the test here, so the
  // indexing below has an element to read.
  ASSERT_EQ(tv.requests().size(), 1u);
  EXPECT_EQ(tv.requests()[0].method, "GET");
  EXPECT_EQ(tv.requests()[0].path, "/query/device-info");
}

TEST(QueryDeviceInfo, ReplyTextIsDecodedAndKeptWhole) {
  FakeTv tv;
  tv.on("GET", "/query/device-info", Reply::ok("<user-device-name>Den\xFF&#0;TV</user-device-name>"));
  const auto info = query_device_info(tv.address());
  ASSERT_TRUE(info.ok()) << info.error();
  // Bytes are repaired before the element is read and references are decoded after that. FF
  // becomes the 3 bytes EF BF BD and &#0; becomes 1 byte, so 3 + 3 + 1 + 2 makes 9.
  EXPECT_EQ(info->name, std::string("Den\xEF\xBF\xBD\0TV", 9));

  // Setting the same path again replaces the earlier reply. A reply that says nothing useful is
  // still a success for the query, with the address as the name.
  tv.on("GET", "/query/device-info", Reply::ok("nothing useful"));
  const auto bare = query_device_info(tv.address());
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ(bare->name, tv.address());
  EXPECT_TRUE(bare->details.empty());
  EXPECT_FALSE(bare->mac.has_value());
}

TEST(QueryAudioDevice, AsksTheTvAndReadsItsReply) {
  FakeTv tv;
  tv.on("GET", "/query/audio-device", Reply::ok(std::string(kAudioReply)));
  const auto state = query_audio_device(tv.address());
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(*state, (AudioState{15, false}));
  // Checked before the second query, which would raise the count.
  EXPECT_EQ(tv.count("GET", "/query/audio-device"), 1u);

  // The request itself succeeds here, so the error comes from the parser, and the query passes it
  // on in the same words.
  tv.on("GET", "/query/audio-device", Reply::ok("<audio-device/>"));
  const auto none = query_audio_device(tv.address());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "no volume reported");
}

// Whatever the client says about a failed request reaches the caller as is.
TEST(Queries, PassClientErrorsThroughUnchanged) {
  FakeTv tv;
  const std::vector<Reply> replies{Reply::http(403), Reply::http(404), Reply::http(500, "<global>"),
                                   Reply::raw("garbage"), Reply::close()};
  // Each reply is set once per path and then asked for twice, first directly and then by the
  // query. Comparing the two errors leaves the wording to the client and shows only that the query
  // adds and drops nothing.
  for (const auto& reply : replies) {
    for (const char* path : {"/query/device-info", "/query/audio-device"}) {
      tv.on("GET", path, reply);
      const auto direct = ecp_request(tv.address(), "GET", path);
      // Without this check a reply that the client accepted would have no error to compare.
      ASSERT_FALSE(direct.ok()) << path;
      // The path is made a string first, since comparing two character pointers would compare
      // addresses and not text.
      const std::string error = std::string(path) == "/query/device-info" ? query_device_info(tv.address()).error()
                                                                          : query_audio_device(tv.address()).error();
      EXPECT_EQ(error, direct.error()) << path;
    }
  }
  // From here the sentences are spelled out, because the loop above would still pass if the
  // client's wording changed on both sides.
  tv.on("GET", "/query/device-info", Reply::http(403));
  EXPECT_EQ(query_device_info(tv.address()).error(),
            "TV refused the command. On the TV, set Settings > System > Advanced system settings > "
            "Control by mobile apps to Enabled.");
  tv.on("GET", "/query/audio-device", Reply::http(404));
  EXPECT_EQ(query_audio_device(tv.address()).error(), tv.address() + ": HTTP 404");

  // Copied while the server is listening, so the checks below don't depend on what it reports once
  // stopped.
  const std::string address = tv.address();
  tv.stop_listening();
  const auto refused = query_device_info(address);
  ASSERT_FALSE(refused.ok());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The rest of the sentence is left open, as the reason for a refused connection is worded
  // differently across systems.
  EXPECT_EQ(refused.error().rfind(address + ": ", 0), 0u) << refused.error();
  EXPECT_FALSE(query_audio_device(address).ok());
}

}  // namespace
}  // namespace lorvey
