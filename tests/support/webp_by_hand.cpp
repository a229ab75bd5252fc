#include "support/webp_by_hand.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "support/test_images.h"

namespace lorvey::test {
namespace {

// Bits as VP8L reads them: values least significant bit first, prefix
// codes first bit first.
class Bits {
 public:
  void put(std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i) bit((value >> i) & 1);
  }
  void code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) bit((code >> i) & 1);
  }
  std::string take() { return std::move(bytes_); }

 private:
  void bit(std::uint32_t b) {
    if (used_ % 8 == 0) bytes_.push_back('\0');
    bytes_.back() = static_cast<char>(static_cast<unsigned char>(bytes_.back()) | b << (used_ % 8));
    ++used_;
  }
  std::string bytes_;
  std::size_t used_ = 0;
};

// A canonical prefix code over an alphabet, as lengths and codes per symbol.
struct PrefixCode {
  std::vector<int> lengths;
  std::vector<std::uint32_t> codes;

  // The shortest complete code for the symbols used, in the order given;
  // one symbol alone takes no bits when read.
  static PrefixCode over(int alphabet, const std::vector<int>& used) {
    PrefixCode c;
    c.lengths.assign(static_cast<std::size_t>(alphabet), 0);
    const int n = static_cast<int>(used.size());
    int k = 0;
    while ((1 << k) < n) ++k;
    // 2^k - n symbols one shorter, the rest k long: a complete code.
    const int shorter = n == 1 ? 0 : (1 << k) - n;
    for (int i = 0; i < n; ++i)
      c.lengths[static_cast<std::size_t>(used[static_cast<std::size_t>(i)])] = n == 1 ? 1 : (i < shorter ? k - 1 : k);
    c.assign_codes();
    return c;
  }

  void put(Bits& bits, int symbol) const {
    const auto s = static_cast<std::size_t>(symbol);
    if (lengths[s] == 0) throw std::logic_error("symbol outside the code");
    if (single()) return;
    bits.code(codes[s], lengths[s]);
  }

  bool single() const {
    return std::count_if(lengths.begin(), lengths.end(), [](int l) { return l > 0; }) == 1;
  }

 private:
  void assign_codes() {
    codes.assign(lengths.size(), 0);
    std::uint32_t next = 0;
    for (int length = 1; length <= 15; ++length) {
      for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] == length) codes[s] = next++;
      next <<= 1;
    }
  }
};

constexpr int NUM_LITERALS = 256;
constexpr int NUM_LENGTH_CODES = 24;
constexpr int NUM_DISTANCE_CODES = 40;
constexpr int CODE_LENGTH_ORDER[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Writes a prefix code as VP8L stores it: a simple code for one or two
// literals, else the lengths through a code-length code.
void put_code(Bits& bits, const PrefixCode& code) {
  std::vector<int> used;
  for (std::size_t s = 0; s < code.lengths.size(); ++s)
    if (code.lengths[s] > 0) used.push_back(static_cast<int>(s));
  if (used.size() <= 2 && used.back() < NUM_LITERALS) {
    bits.put(1, 1);  // simple
    bits.put(static_cast<std::uint32_t>(used.size() - 1), 1);
    const bool wide = used[0] > 1;
    bits.put(wide ? 1 : 0, 1);
    bits.put(static_cast<std::uint32_t>(used[0]), wide ? 8 : 1);
    if (used.size() == 2) bits.put(static_cast<std::uint32_t>(used[1]), 8);
    return;
  }
  // The lengths as tokens: 0 to 15 as they are, runs of zeros as 17 (3 to
  // 10, 3 extra bits) and 18 (11 to 138, 7 extra bits).
  struct Token {
    int symbol;
    std::uint32_t extra;
    int extra_bits;
  };
  std::vector<Token> tokens;
  for (std::size_t s = 0; s < code.lengths.size();) {
    std::size_t run = 0;
    while (s + run < code.lengths.size() && code.lengths[s + run] == 0) ++run;
    if (run >= 11) {
      run = std::min<std::size_t>(run, 138);
      tokens.push_back({18, static_cast<std::uint32_t>(run - 11), 7});
    } else if (run >= 3) {
      tokens.push_back({17, static_cast<std::uint32_t>(run - 3), 3});
    } else {
      run = 1;
      tokens.push_back({code.lengths[s], 0, 0});
    }
    s += run;
  }
  std::vector<int> token_symbols;
  for (const Token& t : tokens)
    if (std::find(token_symbols.begin(), token_symbols.end(), t.symbol) == token_symbols.end())
      token_symbols.push_back(t.symbol);
  const PrefixCode lengths_code = PrefixCode::over(19, token_symbols);
  int count = 4;
  for (int i = 0; i < 19; ++i)
    if (lengths_code.lengths[static_cast<std::size_t>(CODE_LENGTH_ORDER[i])] > 0) count = std::max(count, i + 1);
  bits.put(0, 1);  // normal
  bits.put(static_cast<std::uint32_t>(count - 4), 4);
  for (int i = 0; i < count; ++i)
    bits.put(static_cast<std::uint32_t>(lengths_code.lengths[static_cast<std::size_t>(CODE_LENGTH_ORDER[i])]), 3);
  bits.put(0, 1);  // a length for every symbol of the alphabet
  for (const Token& t : tokens) {
    lengths_code.put(bits, t.symbol);
    bits.put(t.extra, t.extra_bits);
  }
}

// The five codes of one group: green (with lengths and cache indices), red,
// blue, alpha, distance.
struct Group {
  PrefixCode green, red, blue, alpha, distance;
  void put(Bits& bits) const {
    for (const PrefixCode* c : {&green, &red, &blue, &alpha, &distance}) put_code(bits, *c);
  }
};

int green_alphabet(int cache_bits) { return NUM_LITERALS + NUM_LENGTH_CODES + (cache_bits ? 1 << cache_bits : 0); }

// A sub-image (a transform's data) of one ARGB value: every code a single
// symbol, no bits a pixel.
void put_flat_subimage(Bits& bits, std::uint32_t argb) {
  bits.put(0, 1);  // no colour cache
  Group g{PrefixCode::over(green_alphabet(0), {static_cast<int>(argb >> 8 & 0xFF)}),
          PrefixCode::over(256, {static_cast<int>(argb >> 16 & 0xFF)}),
          PrefixCode::over(256, {static_cast<int>(argb & 0xFF)}), PrefixCode::over(256, {static_cast<int>(argb >> 24)}),
          PrefixCode::over(NUM_DISTANCE_CODES, {0})};
  g.put(bits);
}

// A length or distance as its prefix symbol and extra bits (value >= 1).
struct Prefixed {
  int symbol;
  std::uint32_t extra;
  int extra_bits;
};
Prefixed prefixed(int value) {
  const int v = value - 1;
  if (v < 4) return {v, 0, 0};
  int highest = 31 - __builtin_clz(static_cast<unsigned>(v));
  const int second = (v >> (highest - 1)) & 1;
  const int extra_bits = highest - 1;
  return {2 * highest + second, static_cast<std::uint32_t>(v & ((1 << extra_bits) - 1)), extra_bits};
}

// The image stream after the header: transforms, then the pixels.
void put_stream(Bits& bits, int w, int h, LosslessTrick trick, int predictor) {
  if (trick == LosslessTrick::EveryTransform) {
    bits.put(1, 1);
    bits.put(0, 2);  // predictor, in blocks of 4 x 4, each of the one mode
    bits.put(0, 3);
    put_flat_subimage(bits, static_cast<std::uint32_t>(predictor) << 8);
    bits.put(1, 1);
    bits.put(1, 2);  // cross-colour, 4 x 4 blocks, every multiplier in use
    bits.put(0, 3);
    put_flat_subimage(bits, 0xFF5A3C1Eu);
    bits.put(1, 1);
    bits.put(2, 2);  // subtract green
  }
  bits.put(0, 1);  // no more transforms
  const bool cache = trick == LosslessTrick::ColourCache;
  const int cache_bits = cache ? 11 : 0;
  bits.put(cache ? 1 : 0, 1);
  if (cache) bits.put(static_cast<std::uint32_t>(cache_bits), 4);
  bits.put(0, 1);  // one group of codes for the whole picture
  const int green_size = green_alphabet(cache_bits);
  const int length_symbol = NUM_LITERALS;  // + the length's prefix symbol
  switch (trick) {
    case LosslessTrick::OneColour:
    case LosslessTrick::EveryTransform: {
      Group g{PrefixCode::over(green_size, {0x80}), PrefixCode::over(256, {0x40}), PrefixCode::over(256, {0xC0}),
              PrefixCode::over(256, {0xFF}), PrefixCode::over(NUM_DISTANCE_CODES, {0})};
      g.put(bits);
      return;
    }
    case LosslessTrick::ColourCache: {
      // Index 5 of a cache that starts all zeros.
      Group g{PrefixCode::over(green_size, {NUM_LITERALS + NUM_LENGTH_CODES + 5}), PrefixCode::over(256, {0}),
              PrefixCode::over(256, {0}), PrefixCode::over(256, {0}), PrefixCode::over(NUM_DISTANCE_CODES, {0})};
      g.put(bits);
      return;
    }
    case LosslessTrick::ShortCopies: {
      // A literal, then copies of 1 at distance code 2 (the pixel to the left).
      Group g{PrefixCode::over(green_size, {0x80, length_symbol}), PrefixCode::over(256, {0x40}),
              PrefixCode::over(256, {0xC0}), PrefixCode::over(256, {0xFF}), PrefixCode::over(NUM_DISTANCE_CODES, {1})};
      g.put(bits);
      g.green.put(bits, 0x80);
      for (std::int64_t i = 1, n = std::int64_t{w} * h; i < n; ++i) g.green.put(bits, length_symbol);
      return;
    }
    case LosslessTrick::LongCopies: {
      // The first row literal, then copies of the row above (distance code
      // 1) of up to 4096 pixels.
      const Prefixed longest = prefixed(4096);
      std::vector<int> lengths = {length_symbol + longest.symbol};
      const std::int64_t rest = std::int64_t{w} * (h - 1);
      const Prefixed last = prefixed(static_cast<int>(rest % 4096 ? rest % 4096 : 4096));
      if (last.symbol != longest.symbol) lengths.push_back(length_symbol + last.symbol);
      lengths.insert(lengths.begin(), 0x80);
      Group g{PrefixCode::over(green_size, lengths), PrefixCode::over(256, {0x40}), PrefixCode::over(256, {0xC0}),
              PrefixCode::over(256, {0xFF}), PrefixCode::over(NUM_DISTANCE_CODES, {0})};
      g.put(bits);
      for (int x = 0; x < w; ++x) g.green.put(bits, 0x80);
      for (std::int64_t left = rest; left > 0; left -= 4096) {
        const Prefixed p = prefixed(static_cast<int>(std::min<std::int64_t>(left, 4096)));
        g.green.put(bits, length_symbol + p.symbol);
        bits.put(p.extra, p.extra_bits);
      }
      return;
    }
  }
}

void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

std::string chunk(const char* fourcc, const std::string& payload) {
  std::string out(fourcc, 4);
  put_le(out, static_cast<std::uint32_t>(payload.size()), 4);
  out += payload;
  if (payload.size() % 2) out.push_back('\0');
  return out;
}

std::string riff(const std::string& chunks) {
  std::string out = "RIFF";
  put_le(out, static_cast<std::uint32_t>(4 + chunks.size()), 4);
  return out + "WEBP" + chunks;
}

// A lossy picture of one colour from the encoder: its "VP8 " chunk.
std::string flat_vp8_chunk(int w, int h) {
  const std::string simple = one_colour_webp(w, h);
  if (simple.size() < 20 || simple.compare(12, 4, "VP8 ") != 0) throw std::runtime_error("not a simple lossy WebP");
  return simple.substr(12);
}

}  // namespace

std::string lossless_webp_by_hand(int w, int h, LosslessTrick trick, int predictor) {
  Bits bits;
  bits.put(0x2F, 8);
  bits.put(static_cast<std::uint32_t>(w - 1), 14);
  bits.put(static_cast<std::uint32_t>(h - 1), 14);
  bits.put(1, 1);  // alpha used
  bits.put(0, 3);  // version
  put_stream(bits, w, h, trick, predictor);
  return riff(chunk("VP8L", bits.take()));
}

std::string lossy_webp_with_alpha_by_hand(int w, int h, LosslessTrick trick, int filter) {
  std::string vp8x(1, '\x10');  // alpha
  vp8x.append(3, '\0');
  put_le(vp8x, static_cast<std::uint32_t>(w - 1), 3);
  put_le(vp8x, static_cast<std::uint32_t>(h - 1), 3);
  Bits bits;
  put_stream(bits, w, h, trick, 13);
  // Lossless compression, the filter, no pre-processing.
  const std::string alpha = std::string(1, static_cast<char>(1 | filter << 2)) + bits.take();
  return riff(chunk("VP8X", vp8x) + chunk("ALPH", alpha) + flat_vp8_chunk(w, h));
}

}  // namespace lorvey::test
