/*
 * Pins down what the JSON reader accepts and what it keeps of a value, and how the JSON of a
 * results page is cut out before it is read. Most tests are tables that pair an input with its
 * outcome, where nothing stands for a failed read. Whole texts go through read(), while
 * json_value, json_string and hex4 are also called on a cursor to see where they leave it.
 * Strings, arrays and objects keep their content; other scalars are only known to be there. The
 * last two tests run the reader over directories of sample files.
 */
#include "youtube/json_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "youtube/json_page.h"

namespace lorvey {
namespace {

namespace fs = std::filesystem;
using Kind = JsonValue::Kind;

// The text must be one value with nothing but blanks around it; anything after it fails the read.
std::optional<JsonValue> read(std::string_view text) { return read_whole_json(text); }

// For example, nested_arrays(2, "1") gives "[[1]]".
std::string nested_arrays(int levels, std::string_view inner) {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// The nesting rows mark the edge of the depth limit. The outermost value has depth 0, so the
// innermost of 201 arrays has depth 200, the last one allowed, and a scalar inside it would be one
// too deep. The rows with 100000 brackets must end in a failed read and not exhaust the stack.
TEST(JsonReader, AcceptsAndRejectsTable) {
  const struct {
    std::string text;
    std::optional<Kind> kind;  // nothing: the read fails
  } cases[] = {
      {"[]", Kind::Array},
      {"[ ]", Kind::Array},
      {"{}", Kind::Object},
      {" \t\r\n{ \n}\n", Kind::Object},
      {"[1,]", std::nullopt},
      {"[,1]", std::nullopt},
      {"[1 2]", std::nullopt},
      {"{\"a\":1,}", std::nullopt},
      {"{\"a\" 1}", std::nullopt},
      {"{a:1}", std::nullopt},
      {"{\"a\":}", std::nullopt},
      {"[1", std::nullopt},
      {"[", std::nullopt},
      {"{\"a\":1", std::nullopt},
      {"\"open", std::nullopt},
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
      {"\f1", std::nullopt},  // form feed is no blank
      {"true", Kind::Other},
      {"null", Kind::Other},
      {"abc", Kind::Other},
      {"-1.5e+3", Kind::Other},
      {"1.2.3", Kind::Other},
      {"-", Kind::Other},
      {"+e", Kind::Other},
      {"}", std::nullopt},
      {",", std::nullopt},
      {"[}", std::nullopt},
      {"\"\"", Kind::String},
      {"\"a\tb\nc\"", Kind::String},  // raw controls are kept
      {"\"\xC3\xA9\"", Kind::String},
      {"\"\xC3\"", std::nullopt},          // broken UTF-8
      {"\"\xED\xA0\x80\"", std::nullopt},  // an encoded surrogate
      {"\"\xC0\xAF\"", std::nullopt},      // overlong
      {"\"\\", std::nullopt},              // backslash at the very end
      {"\"\\u00e\"", std::nullopt},
      {"\"\\u00\"", std::nullopt},
      {"\"\\u-041\"", std::nullopt},
      {"\"\\u 041\"", std::nullopt},
      {nested_arrays(201, ""), Kind::Array},
      {nested_arrays(200, "1"), Kind::Array},
      {nested_arrays(201, "1"), std::nullopt},
      {nested_arrays(100000, ""), std::nullopt},
      {std::string(100000, '{'), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto value = read(c.text);
    // Some texts are 100000 characters long, so a failure prints only their start.
    const std::string shown = c.text.substr(0, 40);
    // Stops the test on a mismatch, so that c.kind surely holds something where it is read below.
    ASSERT_EQ(value.has_value(), c.kind.has_value()) << shown;
    if (value) {
      EXPECT_EQ(value->kind(), *c.kind) << shown;
    }
  }
}

// Blanks before a value are skipped, those after it are left to the caller: in the first row two
// blanks and the six characters of the array end at 8. A scalar ends at the first character that
// can't belong to it, as at the bracket after 12abc.
TEST(JsonReader, CursorStopsRightAfterTheValue) {
  const struct {
    std::string text;
    std::size_t end;
  } cases[] = {
      {"  [1, 2]  x", 8}, {"\"ab\" ,", 4}, {"12abc]", 5}, {"{\"k\":[]}}", 8}, {"null\n", 4},
  };
  for (const auto& c : cases) {
    JsonCursor cursor(c.text);
    ASSERT_TRUE(json_value(cursor, 0)) << c.text;
    EXPECT_EQ(cursor.position, c.end) << c.text;
  }
  // The depth the caller passes counts toward the limit.
  JsonCursor deep("[[1]]");
  // The outer array starts at two below the limit, the inner one is one below it and the 1 just
  // reaches it. Started one deeper, the 1 goes past the limit and the read fails.
  EXPECT_TRUE(json_value(deep, JSON_MAX_DEPTH - 2));
  JsonCursor too_deep("[[1]]");
  EXPECT_FALSE(json_value(too_deep, JSON_MAX_DEPTH - 1));
}

// A high surrogate joins with the escape right after it, whatever that one holds. For D83D and
// 0041, 10000 plus 3D times 400 plus 41 gives 1F441, all in hexadecimal. Without an escape after
// it, it becomes U+FFFD, and so does a low surrogate alone. A malformed second escape fails the
// whole string instead of leaving a replacement.
TEST(JsonReader, StringEscapesTable) {
  const struct {
    std::string quoted;
    std::optional<std::string> text;  // nothing: the read fails
  } cases[] = {
      {R"("\u00e9")", "\xC3\xA9"},
      {R"("\u00E9\u0041")",
       "\xC3\xA9"
       "A"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},  // U+1F600
      {R"("\uD83D")", "\xEF\xBF\xBD"},            // high surrogate alone
      {R"("\uD83Dx")",
       "\xEF\xBF\xBD"
       "x"},
      {R"("\uDE00")", "\xEF\xBF\xBD"},            // low surrogate alone
      {R"("\uD83D\u0041")", "\xF0\x9F\x91\x81"},  // U+1F441: the second escape's low ten bits
      {R"("\uD800\uD800")", "\xF0\x90\x80\x80"},  // U+10000, by the same rule
      {R"("\uD83D\u00")", std::nullopt},
      {R"("\u+041")", "A"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\"\\\/")", "\"\\/"},
      {R"("\x\q\U")", "xqU"},
      {"\"\\\xE9\"", "\xC3\xA9"},        // a high byte after a backslash is read as Latin-1 ...
      {"\"\\\xC3\xA9\"", std::nullopt},  // ... so this leaves a lone continuation byte
      {"\"caf\xC3\xA9 \\u2603\"", "caf\xC3\xA9 \xE2\x98\x83"},
  };
  for (const auto& c : cases) {
    JsonCursor cursor(c.quoted);
    const auto text = json_string(cursor);
    // The outcomes must agree before either text is read; rows where both failed are left at the
    // next line.
    ASSERT_EQ(text.has_value(), c.text.has_value()) << c.quoted;
    if (!text) continue;
    EXPECT_EQ(*text, *c.text) << c.quoted;
    // The closing quote is consumed too, so the cursor stands at the very end.
    EXPECT_EQ(cursor.position, c.quoted.size()) << c.quoted;
  }
  // Without an opening quote the call fails and leaves the cursor where it was.
  JsonCursor no_quote("abc");
  EXPECT_FALSE(json_string(no_quote));
  EXPECT_EQ(no_quote.position, 0u);
}

// The call takes four bytes, and a leading plus counts as one of them, so "+041" is 41 in
// hexadecimal. The cursor moves past the four bytes before they are read as a number, which is why
// "-041" fails at position 4. With fewer than four bytes left it fails without moving.
TEST(JsonReader, Hex4Table) {
  // Some literals are split after a hexadecimal escape because such an escape has no fixed length
  // and would swallow the digits that follow.
  const struct {
    std::string text;
    std::optional<std::uint32_t> value;
    std::size_t position;  // after the call
  } cases[] = {
      {"00e9", 0xE9, 4},
      {"FFFFx", 0xFFFF, 4},
      {"+041", 0x41, 4},
      {"00e", std::nullopt, 0},
      {"-041", std::nullopt, 4},
      {"0x41", std::nullopt, 4},
      {"\xC3\xA9"
       "00",
       std::nullopt, 4},
      {"0\xC3"
       "00",
       std::nullopt, 0},  // not UTF-8: fails without moving
  };
  for (const auto& c : cases) {
    JsonCursor cursor(c.text);
    EXPECT_EQ(hex4(cursor), c.value) << c.text;
    EXPECT_EQ(cursor.position, c.position) << c.text;
  }
}

// Members stay in the order of the text, duplicates included, and find returns the first with the
// name. Code that needs a later duplicate has to go through as_object.
TEST(JsonReader, ObjectsKeepEveryMemberAndFindTheFirst) {
  const auto value = read(R"({"a": "first", "b": [], "a": "second"})");
  ASSERT_TRUE(value);
  const JsonObject* members = value->as_object();
  ASSERT_NE(members, nullptr);
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[2].first, "a");
  ASSERT_NE(value->find("a"), nullptr);
  EXPECT_EQ(*value->find("a")->as_string(), "first");
  EXPECT_EQ(value->find("b")->kind(), Kind::Array);
  EXPECT_EQ(value->find("c"), nullptr);
  // Asking an array for a member gives null, so a caller need not check the kind first. A missing
  // member is null as well and must be checked before going further down.
  EXPECT_EQ(value->find("b")->find("a"), nullptr);  // not an object

  const auto array = read(R"([1, "two", [3], {"four": 4}])");
  ASSERT_TRUE(array);
  const JsonArray* items = array->as_array();
  ASSERT_EQ(items->size(), 4u);
  // Of a number only the kind remains, so there is no value to compare here.
  EXPECT_EQ((*items)[0].kind(), Kind::Other);
  EXPECT_EQ(*(*items)[1].as_string(), "two");
  EXPECT_EQ((*items)[2].as_array()->size(), 1u);
  EXPECT_EQ((*items)[3].find("four")->kind(), Kind::Other);
}

// A simpleText that is a string and not empty wins; otherwise the text members of the runs are
// joined. In the third row the runs without a string text are passed over and the first "text" of
// the fourth run counts, which gives "ab". Any other shape gives an empty text and no error, so
// the caller can't tell a missing text from an empty one.
TEST(JsonReader, JsonTextTable) {
  const struct {
    std::string json;
    std::string text;
  } cases[] = {
      {R"({"simpleText": "Plain"})", "Plain"},
      {R"({"simpleText": "", "runs": [{"text": "Hello "}, 5, {"text": "world"}]})", "Hello world"},
      {R"({"runs": [{"text": "a"}, {"bold": true}, {"text": 1}, {"text": "b", "text": "x"}, "c"]})", "ab"},
      {R"({"simpleText": 7, "runs": [{"text": "fallback"}]})", "fallback"},
      {R"({"simpleText": "first", "runs": [{"text": "ignored"}]})", "first"},
      {R"({"runs": "Hello"})", ""},
      {R"({"runs": []})", ""},
      {R"({"simpletext": "case"})", ""},
      {R"([{"simpleText": "in an array"}])", ""},
      {R"("just text")", ""},
      {R"(null)", ""},
  };
  for (const auto& c : cases) {
    const auto value = read(c.json);
    ASSERT_TRUE(value) << c.json;
    EXPECT_EQ(json_text(*value), c.text) << c.json;
  }
}

// The cut runs from just after a marker to the next ";</script>", and a blank before that end
// stays in it. The form with var is tried first, then the one with window, then the bare name. In
// the row with [4] and [5] the bare name stands earlier in the page, but the var form is tried
// before it. Nothing between marker and end gives an empty text, which is not the same as finding
// no marker.
TEST(JsonPage, CutsTheJsonAfterTheFirstMarkerWithAnEnd) {
  const struct {
    std::string page;
    std::optional<std::string> json;
  } cases[] = {
      {"<script>var ytInitialData = {\"a\":1};</script>", "{\"a\":1}"},
      {"<script>window[\"ytInitialData\"] = [1];</script>", "[1]"},
      {"<script>ytInitialData = [2] ;</script>", "[2] "},
      {"<p>no data here</p>", std::nullopt},
      {"var ytInitialData = {\"never\":\"ends\"}", std::nullopt},
      // The first marker has no end after it, the second does.
      {"window[\"ytInitialData\"] = [3];</script> var ytInitialData = {", "[3]"},
      // Markers go in their order, wherever they stand in the page.
      {"ytInitialData = [4];</script> var ytInitialData = [5];</script>", "[5]"},
      // Only the first occurrence of a marker counts.
      {"var ytInitialData = [6] var ytInitialData = [7];</script>", "[6] var ytInitialData = [7]"},
      {"var ytInitialData = ;</script>", ""},
  };
  for (const auto& c : cases) {
    const auto json = cut_results_json(c.page);
    ASSERT_EQ(json.has_value(), c.json.has_value()) << c.page;
    if (json) {
      EXPECT_EQ(*json, *c.json) << c.page;
    }
  }
}

// The cut itself doesn't look at the JSON, so a bad text only fails here, when it is read. Blanks
// after the value are allowed, a second value or a stray letter is not.
TEST(JsonPage, TheWholeCutTextMustBeOneValue) {
  const struct {
    std::string page;
    bool reads;
  } cases[] = {
      {"var ytInitialData = {\"a\":[1]} \r\n\t;</script>", true},
      {"var ytInitialData = {\"a\":[1]} {};</script>", false},
      {"var ytInitialData = {\"a\":[1]}x;</script>", false},
      {"var ytInitialData = {\"a\":[1];</script>", false},
      {"var ytInitialData = ;</script>", false},
      // Once a marker yields a text, a later marker is not tried even when the text fails.
      {"var ytInitialData = {bad};</script> window[\"ytInitialData\"] = {};</script>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(results_json_from_page(c.page).has_value(), c.reads) << c.page;
}

// Opened as binary so that the reader gets the very bytes of the file, including line ends and
// broken UTF-8. A file that can't be opened gives an empty text, which the reader rejects.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const fs::path SUITE = fs::path(LORVEY_FIXTURES_DIR) / "json";

// The reader is more lenient than RFC 8259 on purpose; these are the
// suite's must-reject files that its own grammar accepts.
const std::set<std::string> LENIENT_ACCEPTS = {
    // Any run of letters, digits, '+', '-' and '.' is a scalar.
    "n_array_just_minus.json",
    "n_incomplete_false.json",
    "n_incomplete_null.json",
    "n_incomplete_true.json",
    "n_number_++.json",
    "n_number_+1.json",
    "n_number_+Inf.json",
    "n_number_-01.json",
    "n_number_-1.0..json",
    "n_number_-2..json",
    "n_number_-NaN.json",
    "n_number_.-1.json",
    "n_number_.2e-3.json",
    "n_number_0.1.2.json",
    "n_number_0.3e+.json",
    "n_number_0.3e.json",
    "n_number_0.e1.json",
    "n_number_0_capital_E+.json",
    "n_number_0_capital_E.json",
    "n_number_0e+.json",
    "n_number_0e.json",
    "n_number_1.0e+.json",
    "n_number_1.0e-.json",
    "n_number_1.0e.json",
    "n_number_1eE2.json",
    "n_number_2.e+3.json",
    "n_number_2.e-3.json",
    "n_number_2.e3.json",
    "n_number_9.e+.json",
    "n_number_Inf.json",
    "n_number_NaN.json",
    "n_number_expression.json",
    "n_number_hex_1_digit.json",
    "n_number_hex_2_digits.json",
    "n_number_infinity.json",
    "n_number_invalid+-.json",
    "n_number_invalid-negative-real.json",
    "n_number_minus_infinity.json",
    "n_number_minus_sign_with_trailing_garbage.json",
    "n_number_neg_int_starting_with_zero.json",
    "n_number_neg_real_without_int_part.json",
    "n_number_neg_with_garbage_at_end.json",
    "n_number_real_garbage_after_e.json",
    "n_number_real_without_fractional_part.json",
    "n_number_starting_with_dot.json",
    "n_number_with_alpha.json",
    "n_number_with_alpha_char.json",
    "n_number_with_leading_zero.json",
    "n_object_bad_value.json",
    "n_string_single_string_no_double_quotes.json",
    "n_structure_capitalized_True.json",
    // A backslash before any other byte stands for that byte.
    "n_string_backslash_00.json",
    "n_string_escape_x.json",
    "n_string_escaped_ctrl_char_tab.json",
    "n_string_incomplete_surrogate_escape_invalid.json",
    "n_string_invalid_backslash_esc.json",
    "n_string_invalid_utf8_after_escape.json",
    "n_string_unicode_CapitalU.json",
    // Raw control characters inside strings are kept.
    "n_string_unescaped_ctrl_char.json",
    "n_string_unescaped_newline.json",
    "n_string_unescaped_tab.json",
};

// Files of free verdict whose outcome the reader's own rules fix.
const std::pair<const char*, bool> OWN_VERDICTS[] = {
    {"i_structure_500_nested_arrays.json", false},    // deeper than the limit
    {"i_string_UTF-8_invalid_sequence.json", false},  // raw bytes must be UTF-8
    {"i_string_UTF8_surrogate_U+D800.json", false},        {"i_string_overlong_sequence_2_bytes.json", false},
    {"i_structure_UTF-8_BOM_empty_object.json", false},  // a BOM is no blank
    {"i_string_lone_second_surrogate.json", true},       // escaped surrogates become U+FFFD
    {"i_string_1st_surrogate_but_2nd_missing.json", true}, {"i_number_huge_exp.json", true},
};

// The start of a file's name sets the verdict: y_ must be read, n_ must be rejected unless it is
// listed above, and the others may go either way in this loop.
TEST(JsonSuite, ParsingFilesTable) {
  // Counted so that an incomplete directory can't pass unnoticed; adding or removing a file means
  // changing the number below.
  std::size_t seen = 0;
  std::set<std::string> lenient_seen;
  for (const auto& entry : fs::directory_iterator(SUITE / "test_parsing")) {
    const std::string name = entry.path().filename().string();
    const bool accepted = read(file_text(entry.path())).has_value();  // i_ files: only that this returns
    ++seen;
    if (name.starts_with("y_")) {
      EXPECT_TRUE(accepted) << name;
    } else if (name.starts_with("n_")) {
      const bool lenient = LENIENT_ACCEPTS.count(name) != 0;
      if (lenient) lenient_seen.insert(name);
      // Holds in both directions: a listed file that the reader comes to reject fails here too, so
      // the list has to change along with the grammar.
      EXPECT_EQ(accepted, lenient) << name;
    }
  }
  EXPECT_EQ(seen, 318u);
  // Proves that each listed name was met, which catches a misspelt entry or a file that is gone.
  EXPECT_EQ(lenient_seen, LENIENT_ACCEPTS);
  // The loop above expects nothing of these files, so their verdicts are checked in a pass of
  // their own.
  for (const auto& [name, verdict] : OWN_VERDICTS)
    EXPECT_EQ(read(file_text(SUITE / "test_parsing" / name)).has_value(), verdict) << name;
}

TEST(JsonSuite, TransformFilesTable) {
  const fs::path dir = SUITE / "test_transform";
  // Scalars lose their text, whatever their size.
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The directory also holds the string and object files, which are checked by name further
    // down.
    if (!name.starts_with("number_")) continue;
    // Each of these files is an array around one number. As numbers are not converted, none can
    // overflow or lose digits here.
    const auto value = read(file_text(entry.path()));
    ASSERT_TRUE(value) << name;
    ASSERT_EQ(value->as_array()->size(), 1u) << name;
    EXPECT_EQ((*value->as_array())[0].kind(), Kind::Other) << name;
  }

  // Escaped surrogates are repaired, while the same code points as raw bytes break UTF-8 and fail
  // the read. Of three escaped ones the first two join to U+10000 and the third, left alone,
  // becomes U+FFFD. The last row gives its length because the text holds a zero byte.
  const struct {
    const char* file;
    std::optional<std::string> text;  // of the array's one string; nothing: the read fails
  } strings[] = {
      {"string_1_escaped_invalid_codepoint.json", "\xEF\xBF\xBD"},
      {"string_2_escaped_invalid_codepoints.json", "\xF0\x90\x80\x80"},
      {"string_3_escaped_invalid_codepoints.json", "\xF0\x90\x80\x80\xEF\xBF\xBD"},
      {"string_1_invalid_codepoint.json", std::nullopt},
      {"string_2_invalid_codepoints.json", std::nullopt},
      {"string_3_invalid_codepoints.json", std::nullopt},
      {"string_with_escaped_NULL.json", std::string("A\0B", 3)},
  };
  for (const auto& c : strings) {
    const auto value = read(file_text(dir / c.file));
    ASSERT_EQ(value.has_value(), c.text.has_value()) << c.file;
    if (value) {
      EXPECT_EQ(*(*value->as_array())[0].as_string(), *c.text) << c.file;
    }
  }

  // Keys are compared byte for byte and duplicates stay.
  for (const char* file : {"object_same_key_different_values.json", "object_same_key_same_value.json",
                           "object_same_key_unclear_values.json"}) {
    const auto value = read(file_text(dir / file));
    ASSERT_TRUE(value) << file;
    // Both members stay even where key and value are the same.
    EXPECT_EQ(value->as_object()->size(), 2u) << file;
  }
  for (const char* file : {"object_key_nfc_nfd.json", "object_key_nfd_nfc.json"}) {
    const auto value = read(file_text(dir / file));
    ASSERT_TRUE(value) << file;
    // The letter é is one code point in the first key and an e with a combining accent in the
    // second. They look alike but are different bytes, so each lookup must find its own member, in
    // whichever order the file has them.
    EXPECT_EQ(*value->find("\xC3\xA9")->as_string(), "NFC") << file;
    EXPECT_EQ(*value->find("e\xCC\x81")->as_string(), "NFD") << file;
  }
}

}  // namespace
}  // namespace lorvey
