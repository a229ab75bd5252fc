/*
 * Pins down the helpers of core/text.h with tables of input and expected output: lossy UTF-8
 * decoding, trimming, number parsing and sentence endings. The number parsers here accept one
 * leading plus, which parse_u32 is shown to do.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace lorvey {
namespace {

// The count of replacement characters matters as much as their presence: a truncated but possible
// start collapses into one, while impossible bytes such as those of an encoded surrogate get one
// each.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                  // truncated 3-byte form
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    // A row is valid text exactly when decoding hands it back unchanged, so the table needs no
    // column of its own for this.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Trim, StripsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim(" \t\r\nx y\n"), "x y");
  EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");   // no-break space, ideographic space
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
  EXPECT_EQ(trim("   "), "");
  // Trimming works on bytes that are not valid UTF-8 as well: the space goes and the bad byte
  // before it stays.
  EXPECT_EQ(trim("x\xFF "), "x\xFF");
  EXPECT_EQ(split_whitespace("HTTP/1.1 \t200\xE2\x80\x83OK\r\n"),
            (std::vector<std::string_view>{"HTTP/1.1", "200", "OK"}));
  EXPECT_TRUE(split_whitespace(" \n ").empty());
}

TEST(ParseUnsigned, StrictDecimal) {
  EXPECT_EQ(parse_u32("42"), 42u);
  EXPECT_EQ(parse_u32("+42"), 42u);
  EXPECT_EQ(parse_u32("007"), 7u);
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  // A lone plus has no digits and a second plus is one too many, so both fail. 4294967296 is one
  // above the 32-bit limit and must give nothing, not 0.
  for (const char* bad : {"", "+", "-1", " 1", "1 ", "4294967296", "1e3", "++1", "0x10"}) {
    EXPECT_FALSE(parse_u32(bad).has_value()) << bad;
  }
  EXPECT_EQ(parse_u16("65535"), 65535);
  EXPECT_FALSE(parse_u16("65536"));
  EXPECT_FALSE(parse_u16("99999"));
  EXPECT_EQ(parse_u64("18446744073709551615"), 18446744073709551615ull);
  EXPECT_FALSE(parse_u64("18446744073709551616"));
}

// The web address ends without a stop of its own; the dots inside it don't count. A lone closing
// quote still gets a stop, while blank text stays empty.
TEST(AsEndedSentence, AddsAFullStopOnlyWhereASentenceIsOpen) {
  const std::pair<std::string, std::string> cases[] = {
      {"The reply was too large", "The reply was too large."},
      {"The TV didn't answer. \u00A0\n", "The TV didn't answer."},
      {"Couldn't reach www.youtube.com", "Couldn't reach www.youtube.com."},
      {"Is the TV on?", "Is the TV on?"},
      {"Stop!", "Stop!"},
      {"Waking the TV\u2026", "Waking the TV\u2026"},
      {"It said \u201cno.\u201d", "It said \u201cno.\u201d"},
      {"(see the manual.)", "(see the manual.)"},
      {"It said \u201cno\u201d", "It said \u201cno\u201d."},
      {"\u201d", "\u201d."},
      {" \t", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(as_ended_sentence(in), out) << in;
}

}  // namespace
}  // namespace lorvey
