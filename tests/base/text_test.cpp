/*
 * Pins down the text helpers with tables of input and expected output: UTF-8 repair, trimming,
 * terminal escaping, number parsing and sentence endings. Most tables stream the input or the
 * expected text into the failure message, which names the row that broke.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace lorvey {
namespace {

// A cut-off but well-begun form such as E2 82 gives one replacement character. Bytes that can't
// begin or continue a form are replaced singly: C0 AF gives two, ED A0 80 three and F4 90 80 80
// four.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    // Strings rather than character pointers, so that a row can hold a NUL byte given with an
    // explicit length. Literals are split after \xFF because a following "b" would be read as one
    // more hexadecimal digit.
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                                              // truncated 3-byte form
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    // Repair leaves valid text alone and changes invalid text, so equality with the output says
    // which answer is due.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Trim, StripsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim(" \t\r\nx y\n"), "x y");
  EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");      // no-break space, ideographic space
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
  EXPECT_EQ(trim("   "), "");
  // The invalid byte is no white space: trimming stops at it and keeps it.
  EXPECT_EQ(trim("x\xFF "), "x\xFF");
  // The bytes E2 80 83 are an em space, so words are split at Unicode white space too, and a run
  // such as space and tab makes no empty word.
  EXPECT_EQ(split_whitespace("HTTP/1.1 \t200\xE2\x80\x83OK\r\n"),
            (std::vector<std::string_view>{"HTTP/1.1", "200", "OK"}));
  EXPECT_TRUE(split_whitespace(" \n ").empty());
}

TEST(TerminalSafe, ShowsControlsAndBadBytesEscaped) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"192.168.1.50:8060", "192.168.1.50:8060"},
      {"Soir\xC3\xA9"
       "e \xE2\x98\x85",
       "Soir\xC3\xA9"
       "e \xE2\x98\x85"},                                         // printable UTF-8 kept
      {"\x1B]0;owned\x07\x1B[2J", "\\x1b]0;owned\\x07\\x1b[2J"},  // title and clear-screen
      {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
      {std::string("a\0b\x7F", 4), "a\\x00b\\x7f"},
      {"\xC2\x9B"
       "31m",
       "\\u009b31m"},  // C1 CSI, encoded
      {"\x9B"
       "31m",
       "\\x9b31m"},  // C1 CSI as a bare byte
      {"Soir\xE9"
       "e",
       "Soir\\xe9e"},
      {"\xE2\x82", "\\xe2\\x82"},  // truncated sequence: each byte shown
      {"\xC2\xA0", "\xC2\xA0"},    // no-break space is no control
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_safe(c.in), c.out) << c.out;
}

// Each width is tried at its largest value and just above it, so an overflow must give nothing
// rather than wrap or clamp. Leading zeros are fine; signs and spaces are not.
TEST(ParseUnsigned, StrictDecimal) {
  EXPECT_EQ(parse_u32("42"), 42u);
  EXPECT_EQ(parse_u32("007"), 7u);
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  for (const char* bad : {"", "+", "+42", "-1", "-0", " 1", "1 ", "4294967296", "1e3", "++1", "0x10"}) {
    EXPECT_FALSE(parse_u32(bad).has_value()) << bad;
  }
  EXPECT_EQ(parse_u16("65535"), 65535);
  EXPECT_FALSE(parse_u16("65536"));
  EXPECT_FALSE(parse_u16("99999"));
  EXPECT_FALSE(parse_u16("+80"));
  EXPECT_EQ(parse_u64("18446744073709551615"), 18446744073709551615ull);
  EXPECT_FALSE(parse_u64("18446744073709551616"));
  EXPECT_FALSE(parse_u64("+1"));
}

TEST(ParseUnsigned, OnePlusWhereTheGrammarAllowsIt) {
  EXPECT_EQ(parse_u32_plus("+42"), 42u);
  EXPECT_EQ(parse_u32_plus("42"), 42u);
  EXPECT_EQ(parse_u32_plus("+4294967295"), 4294967295u);
  EXPECT_EQ(parse_u64_plus("+18446744073709551615"), 18446744073709551615ull);
  // Exactly one plus may lead, directly before the digits; the range limit stays the same after
  // it.
  for (const char* bad : {"", "+", "++1", "-1", "+-1", " +1", "+ 1", "+4294967296"}) {
    EXPECT_FALSE(parse_u32_plus(bad).has_value()) << bad;
  }
  EXPECT_FALSE(parse_u64_plus("+18446744073709551616"));
}

// Closing quotes and brackets are looked through: a stop inside them already ends the sentence,
// otherwise one is added after them. Trailing white space goes first, and text left empty gets no
// stop.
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
