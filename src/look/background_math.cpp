/*
 * Computes the stars, sparks, shooting star and band meshes of the animated themes from an item
 * number, a rectangle and a time. No state is kept between calls: a hash gives each item its fixed
 * place, size, phase and speed, and the time enters through sines and remainders, so equal
 * arguments give an equal frame. Bands are built as columns 8 points apart, each with a top and a
 * bottom vertex, which the index list then joins into triangles.
 */
#include "look/background_math.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace lorvey {

using ui::Color;
using ui::quantise;

namespace {

constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;

// Integer part of a non-negative size value; nonsense sizes count as 0.
int whole(float v) {
  // Written as a negation so that NaN is caught too; with the cap below, the cast to int stays in
  // range.
  if (!(v >= 0.0f)) return 0;
  if (v >= 1.0e7f) return 10000000;
  return static_cast<int>(v);
}

Color scaled_rgb(uint32_t rgb, float f, uint8_t alpha) {
  return Color::premul(quantise(static_cast<float>((rgb >> 16) & 0xFF) * f),
                       quantise(static_cast<float>((rgb >> 8) & 0xFF) * f),
                       quantise(static_cast<float>(rgb & 0xFF) * f), alpha);
}

// `y` is a fraction of the rectangle's height and `speed` is in radians per second, its sign
// giving the direction of travel. `wavelength` is points per radian, so 150 repeats after about
// 942 points.
struct BandSpec {
  uint32_t rgb;
  float y;
  float speed;
  float wavelength;
  float amplitude;  // waves only
};

constexpr std::array<BandSpec, BAND_COUNT> RIBBONS{{
    {0x3FD6A0, 0.08f, 0.5f, 150.0f, 0.0f},
    {0x58B6F5, 0.36f, -0.35f, 210.0f, 0.0f},
    {0x8A7CF0, 0.66f, 0.6f, 130.0f, 0.0f},
}};

constexpr std::array<BandSpec, BAND_COUNT> WAVES{{
    {0x3C96D2, 0.60f, 0.9f, 70.0f, 9.0f},
    {0x46AFEB, 0.73f, -0.7f, 95.0f, 11.0f},
    {0x6ECDFA, 0.86f, 1.2f, 60.0f, 8.0f},
}};

void add_strip_indices(BandMesh& m, int n) {
  m.indices.reserve(static_cast<size_t>(n) * 6);
  // Step c joins columns c - 1 and c: the first gives triangles 0 1 2 and 1 2 3. With n = 0 there
  // is one column and no triangle.
  for (uint32_t c = 1; c <= static_cast<uint32_t>(n); ++c) {
    m.indices.insert(m.indices.end(), {2 * c - 2, 2 * c - 1, 2 * c, 2 * c - 1, 2 * c, 2 * c + 1});
  }
}

}  // namespace

float unit_hash(uint32_t index, uint32_t stream) {
  // Unsigned arithmetic wraps, which the mixing relies on. The stream constant lets one item draw
  // separate values for place, size, phase and speed.
  uint32_t x = (index * 0x9E3779B1u) ^ stream;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  return static_cast<float>(x & 0xFFFFu) / 65535.0f;
}

float speed_factor(uint32_t index) { return 0.5f + 1.5f * unit_hash(index, HASH_SPEED); }

// A 900 by 500 rectangle gives 450000 / 4500 = 100 stars.
int star_count(float width, float height) { return std::clamp(whole(width * height / 4500.0f), 40, 240); }

int spark_count(float width) { return std::clamp(whole(width / 9.0f), 24, 140); }

std::optional<int> background_repaint_delay(std::optional<bool> focused, std::optional<bool> minimised) {
  if (minimised.value_or(false)) return std::nullopt;
  if (focused.has_value() && !*focused) return 100;
  return 33;
}

Dot star_at(uint32_t i, const ui::Rect& r, float t) {
  Dot d;
  d.centre = ImVec2(r.min.x + unit_hash(i, HASH_X) * r.width(), r.min.y + unit_hash(i, HASH_Y) * r.height());
  d.radius = 0.6f + unit_hash(i, HASH_SIZE);
  const float s = speed_factor(i);
  // Brightness swings between 0.15 and 0.90, so a star never goes out. The same factor scales the
  // channels and the alpha, which keeps the colour premultiplied.
  const float l = std::fabs(std::sin(TWO_PI * unit_hash(i, HASH_PHASE) + s * t)) * 0.75f + 0.15f;
  d.color = Color::premul(quantise(220.0f * l), quantise(225.0f * l), quantise(255.0f * l), quantise(255.0f * l));
  return d;
}

std::optional<Streak> shooting_star(const ui::Rect& r, float t) {
  // One streak every 7 seconds, lasting 1.1: at t = 7.55, j is 0.5 and the head is at 45 % of the
  // width and 13 % of the height, half faded.
  const float j = std::fmod(t, 7.0f) / 1.1f;
  if (!(j >= 0.0f && j < 1.0f)) return std::nullopt;
  const ImVec2 p(r.min.x + (0.05f + 0.8f * j) * r.width(), r.min.y + (0.03f + 0.2f * j) * r.height());
  const uint8_t a = quantise((1.0f - j) * 255.0f);
  return Streak{ImVec2(p.x - 26.0f, p.y - 9.0f), p, 1.5f, Color::premul(a, a, a, a)};
}

Dot spark_at(uint32_t i, const ui::Rect& r, float t) {
  const float h = r.height();
  const float a = speed_factor(i) * t;
  // A zero-height rectangle shows nothing; keep the numbers finite anyway.
  const float z = (h > 0.0f ? 18.0f * a / h : 0.0f) + unit_hash(i, HASH_Y);
  // Falls from 1 to 0 as z grows, then starts again, so a spark rises from the bottom edge and
  // dims on the way. Dividing by the height in z keeps the rise at 9 to 36 points per second in a
  // rectangle of any height.
  const float l = 1.0f - (z - std::floor(z));
  Dot d;
  d.centre = ImVec2(r.min.x + unit_hash(i, HASH_X) * r.width() + 6.0f * std::sin(TWO_PI * unit_hash(i, HASH_PHASE) + a),
                    r.min.y + l * h);
  const float m = unit_hash(i, HASH_SIZE);
  d.radius = 1.2f + 1.3f * m;
  const float lp = 0.9f * l;
  const float green = 130.0f + std::floor(60.0f * m);
  d.color = Color::premul(quantise(255.0f * lp), quantise(green * lp), quantise(60.0f * lp), quantise(255.0f * lp));
  return d;
}

// Rounded up so that the last column reaches the right edge or passes it: width 100 gives 13
// steps, ending at 104.
int band_columns(float width) { return whole(std::ceil(width / 8.0f)); }

// 77 is 0.3 of 255, rounded, so the alpha matches the factor already applied to the channels. The
// wave's 0.24 and 61 pair up the same way; change both together.
Color ribbon_top_colour(int k) { return scaled_rgb(RIBBONS.at(static_cast<size_t>(k)).rgb, 0.3f, 77); }

Color wave_colour(int k) { return scaled_rgb(WAVES.at(static_cast<size_t>(k)).rgb, 0.24f, 61); }

BandMesh aurora_ribbon(int k, const ui::Rect& r, float t) {
  // at() throws for a band number outside the table, a negative one included, since it becomes a
  // huge size_t.
  const BandSpec& b = RIBBONS.at(static_cast<size_t>(k));
  const int n = band_columns(r.width());
  const float kf = static_cast<float>(k);
  const float h = r.height();
  const Color top = ribbon_top_colour(k);
  BandMesh m;
  m.vertices.reserve(2 * static_cast<size_t>(n + 1));
  for (int c = 0; c <= n; ++c) {
    const float x = r.min.x + 8.0f * static_cast<float>(c);
    const float phi = (x - r.min.x) / b.wavelength + b.speed * t;
    const float base = r.min.y + b.y * h;
    // Adding the band number keeps the ribbons out of step, and the bottom edge runs 0.8 radians
    // ahead of the top. The two swings add up to at most 0.09 of the height, less than the 0.24
    // between the edges, so they never cross.
    m.vertices.push_back({ImVec2(x, base + 0.045f * h * std::sin(phi + kf)), top});
    m.vertices.push_back({ImVec2(x, base + 0.24f * h + 0.045f * h * std::sin(phi + 0.8f + kf)), Color{}});
  }
  add_strip_indices(m, n);
  return m;
}

BandMesh tide_wave(int k, const ui::Rect& r, float t) {
  const BandSpec& b = WAVES.at(static_cast<size_t>(k));
  const int n = band_columns(r.width());
  const Color colour = wave_colour(k);
  BandMesh m;
  m.vertices.reserve(2 * static_cast<size_t>(n + 1));
  for (int c = 0; c <= n; ++c) {
    const float x = r.min.x + 8.0f * static_cast<float>(c);
    // The amplitude is in points, so waves keep their height when the rectangle grows, while their
    // resting line moves with it.
    const float crest = r.min.y + b.y * r.height() + b.amplitude * std::sin((x - r.min.x) / b.wavelength + b.speed * t);
    m.vertices.push_back({ImVec2(x, crest), colour});
    m.vertices.push_back({ImVec2(x, r.max.y), colour});
  }
  add_strip_indices(m, n);
  return m;
}

}  // namespace lorvey
