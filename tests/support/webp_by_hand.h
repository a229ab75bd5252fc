#pragma once
// WebPs written bit by bit, as no encoder would write them: pictures whose
// every pixel comes from almost no bytes, so that what they cost to decode
// is all work and no input, as a hostile TV could send.

#include <string>

namespace lorvey::test {

// How a hand-written lossless picture makes its pixels.
enum class LosslessTrick {
  OneColour,       // every prefix code a single symbol: no bits at all
  EveryTransform,  // the same under a predictor (one mode), cross-colour and subtract-green
  ColourCache,     // every pixel looked up in a colour cache of 2048 entries, no bits
  ShortCopies,     // every pixel but the first a copy of the one before: a bit each
  LongCopies,      // rows filled by copies of 4096 pixels from the row above
};

// A w x h lossless WebP (VP8L). `predictor` is the predictor mode (0 to 13)
// of EveryTransform.
std::string lossless_webp_by_hand(int w, int h, LosslessTrick trick, int predictor = 13);

// A w x h lossy WebP of one colour (every macroblock skipped) whose alpha
// plane is a lossless stream made as `trick` makes it, unfiltered or
// filtered (1 horizontal, 2 vertical, 3 gradient).
std::string lossy_webp_with_alpha_by_hand(int w, int h, LosslessTrick trick, int filter);

}  // namespace lorvey::test
