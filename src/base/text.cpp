/*
 * Decodes, repairs, trims, escapes and lowers UTF-8 text, and parses unsigned numbers. A single
 * strict decoder underlies the repairing, validating, escaping and white-space functions; where
 * the bytes are invalid it returns 0 and tells how many to skip, so that loops over broken input
 * still advance. Lowering repairs the text first and then works on whole code points, because the
 * rule for a capital sigma looks at neighbours on both sides. The views that trimming and
 * splitting return point into the caller's text and must not outlive it.
 */
#include "base/text.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace lorvey {

namespace {

// Decodes one UTF-8 scalar at text[i]. Returns its length, or 0 when the
// bytes there do not start a valid sequence; `bad` then gets the length of
// the maximal invalid subpart to replace with one U+FFFD.
std::size_t decode_one(std::string_view text, std::size_t i, char32_t& out, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t need = 0;
  // These bounds apply to the byte after the lead only. After E0 and F0 they shut out overlong
  // forms, after ED the surrogates, and after F4 all that lies past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0 or C1 (which could only start overlong forms), or F5 and
    // above.
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= text.size()) {
      bad = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(text[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // Counts the lead and the continuation bytes accepted so far, but not the byte that failed,
      // which may start a character of its own: in E2 82 41 `bad` is 2 and the 41 is decoded next
      // as "A".
      bad = k;
      return 0;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  out = cp;
  return need + 1;
}

// Takes digits only: empty text, signs and spaces are refused, while leading zeros are accepted.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (text.empty()) return std::nullopt;
  T value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const T digit = static_cast<T>(c - '0');
    // Tests for overflow before multiplying. For 16 bits with `value` at 6553, a digit 5 gives
    // (65535 - 5) / 10 = 6553 and passes as 65535; a digit 6 gives 6552 and is refused.
    if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

// Length of the white-space code point at text[i], or 0.
std::size_t space_at(std::string_view text, std::size_t i) {
  char32_t cp = 0;
  std::size_t bad = 0;
  const std::size_t n = decode_one(text, i, cp, bad);
  return n != 0 && is_unicode_space(cp) ? n : 0;
}

// Length of the white-space code point that ends just before `end`, or 0.
std::size_t space_before(std::string_view text, std::size_t end) {
  // Steps back to the start of the last code point, at most four bytes. For U+3000 (E3 80 80)
  // lengths 1 and 2 land on continuation bytes, and length 3 decodes to exactly 3 bytes.
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    const std::size_t start = end - len;
    const std::size_t n = space_at(text, start);
    if (n == len) return n;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;  // a lead byte
  }
  return 0;
}

// Case mapping beyond ASCII from glibc's C.UTF-8 tables (always present on
// glibc 2.35+); without them only ASCII is folded.
locale_t unicode_ctype() {
  // Made once and kept until the process ends. It stays null if the locale cannot be made, so
  // callers test it before using the towlower_l family.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

// Decodes UTF-8 that is known to be valid.
std::u32string decode_valid_utf8(std::string_view valid) {
  // Neither continuation bytes nor the end of the text are checked here, so a truncated sequence
  // would read past the view. Pass only text that came out of utf8_lossy or passed is_valid_utf8.
  std::u32string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto b = static_cast<unsigned char>(valid[i]);
    const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

// Picks the shortest form that holds `c`: U+03C3 is below 0x800 and becomes CF 83. Surrogates and
// values past U+10FFFF are not refused, so the caller must not pass them.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Maps one code point to one; mappings that yield two or depend on the neighbours belong to
// unicode_lower.
char32_t simple_lower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  const locale_t locale = unicode_ctype();
  if (locale == locale_t{}) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

bool is_cased(char32_t c) {
  const locale_t locale = unicode_ctype();
  if (c < 0x80 || locale == locale_t{}) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  const auto w = static_cast<wint_t>(c);
  return iswupper_l(w, locale) || iswlower_l(w, locale) || towlower_l(w, locale) != w || towupper_l(w, locale) != w;
}

// Combining marks and the usual in-word punctuation do not end a word.
bool is_case_ignorable(char32_t c) {
  return (c >= 0x300 && c <= 0x36F) || c == '\'' || c == '.' || c == ':' || c == 0xB7 || c == 0x2019;
}

// A capital sigma that ends a word lowers to the final form.
bool is_final_sigma(const std::u32string& text, std::size_t i) {
  std::size_t k = i;
  bool before = false;
  while (k > 0) {
    const char32_t c = text[--k];
    if (is_case_ignorable(c)) continue;
    before = is_cased(c);
    break;
  }
  // A sigma with no cased letter before it, such as one standing alone, keeps the ordinary form.
  if (!before) return false;
  for (k = i + 1; k < text.size(); ++k) {
    if (is_case_ignorable(text[k])) continue;
    // The first character that is not ignorable decides: a letter means the word goes on, a space
    // or digit that it has ended.
    return !is_cased(text[k]);
  }
  return true;
}

}  // namespace

// The result is always valid UTF-8. It can be longer than the input, since one bad byte becomes
// the three bytes of U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Fast path for runs of ASCII.
    std::size_t j = i;
    while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
    out.append(bytes.data() + i, j - i);
    i = j;
    if (i >= bytes.size()) break;
    char32_t cp = 0;
    std::size_t bad = 0;
    const std::size_t n = decode_one(bytes, i, cp, bad);
    if (n != 0) {
      out.append(bytes.data() + i, n);
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

// Returns 0 and leaves `cp` untouched on an invalid sequence. `at` must be less than the size of
// `bytes`, as the first byte is read unchecked.
std::size_t utf8_char_at(std::string_view bytes, std::size_t at, char32_t& cp) {
  std::size_t bad = 0;
  return decode_one(bytes, at, cp, bad);
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    std::size_t bad = 0;
    const std::size_t n = decode_one(bytes, i, cp, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_percent_escape(std::string& out, unsigned char byte) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  // Has no terminating null, hence the explicit length in the append. Byte 0xE2 gives "%E2".
  const char escaped[] = {'%', HEX[byte >> 4], HEX[byte & 0x0F]};
  out.append(escaped, 3);
}

std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t bad = 0;
    const std::size_t n = decode_one(text, i, cp, bad);
    if (n == 0) {
      for (std::size_t k = 0; k < bad; ++k) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i + k]));
      i += bad;
      continue;
    }
    if (cp < 0x20 || cp == 0x7F) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
    } else if (cp >= 0x80 && cp < 0xA0) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
    } else {
      out.append(text.data() + i, n);
    }
    i += n;
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  // When the text is all white space, `begin` has already reached the end, so this loop does not
  // run and the result is empty.
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t n = space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::string as_ended_sentence(std::string_view text) {
  const std::string_view inner = trim(text);
  if (inner.empty()) return {};
  // The leading white space stays; only the end is mended.
  std::string out(text.substr(0, static_cast<std::size_t>(inner.data() - text.data()) + inner.size()));
  std::string_view rest = out;
  static constexpr std::string_view CLOSERS[] = {"\"", "'", ")", "]", "\u201D", "\u2019", "\u00BB"};
  // Repeats until a pass strips nothing, since closers may nest in any order: `(he said "Stop.")`
  // loses the bracket, then the quote, and shows its full stop.
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (std::string_view closer : CLOSERS)
      if (rest.ends_with(closer) && rest.size() > closer.size()) {
        rest.remove_suffix(closer.size());
        stripped = true;
      }
  }
  constexpr std::string_view SENTENCE_ENDS[] = {".", "!", "?", ELLIPSIS};
  for (std::string_view stop : SENTENCE_ENDS)
    if (rest.ends_with(stop)) return out;
  // The stop goes after the closers, because only `rest` was shortened: "(see the log)" becomes
  // "(see the log).".
  out += '.';
  return out;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0, start = 0;
  while (i < text.size()) {
    const std::size_t n = space_at(text, i);
    if (n == 0) {
      // Advancing one byte is enough even inside a multi-byte character: a continuation byte never
      // decodes on its own, so it cannot pass for white space.
      ++i;
      continue;
    }
    // Leading white space and runs of it would give empty pieces; these are dropped.
    if (i > start) pieces.push_back(text.substr(start, i - start));
    i += n;
    start = i;
  }
  if (text.size() > start) pieces.push_back(text.substr(start));
  return pieces;
}

std::optional<std::uint16_t> parse_u16(std::string_view text) { return parse_unsigned<std::uint16_t>(text); }
std::optional<std::uint32_t> parse_u32(std::string_view text) { return parse_unsigned<std::uint32_t>(text); }
std::optional<std::uint64_t> parse_u64(std::string_view text) { return parse_unsigned<std::uint64_t>(text); }

namespace {
std::string_view without_plus(std::string_view text) {
  // Removes one plus at most. A bare "+" leaves empty text and "++5" leaves "+5", and the parser
  // refuses both.
  if (text.starts_with('+')) text.remove_prefix(1);
  return text;
}
}  // namespace

std::optional<std::uint32_t> parse_u32_plus(std::string_view text) { return parse_u32(without_plus(text)); }
std::optional<std::uint64_t> parse_u64_plus(std::string_view text) { return parse_u64(without_plus(text)); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string unicode_lower(std::string_view text) {
  // Repairing first is what allows the unchecked decoding below.
  const std::string valid = utf8_lossy(text);
  if (std::all_of(valid.begin(), valid.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ascii_lower(valid);
  const std::u32string chars = decode_valid_utf8(valid);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == 0x130) {  // İ: i and a combining dot above
      out += "i\u0307";
    } else if (c == 0x3A3) {
      // Looks at `chars`, the text before lowering, so the choice does not depend on what has been
      // written to `out`.
      append_utf8(out, is_final_sigma(chars, i) ? char32_t{0x3C2} : char32_t{0x3C3});
    } else {
      append_utf8(out, simple_lower(c));
    }
  }
  return out;
}

}  // namespace lorvey
