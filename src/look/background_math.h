#pragma once
// The pictures of the animated themes as plain functions of the rectangle and
// the clock, so that every frame can be recomputed (and tested) without state.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ui/painter.h"

namespace lorvey {

// Stream constants of the per-item hash.
inline constexpr uint32_t HASH_X = 0x85EBCA6Bu;
inline constexpr uint32_t HASH_Y = 0x0BD794D6u;  // stars: vertical; sparks: rise offset
inline constexpr uint32_t HASH_SIZE = 0x9D9AF417u;
inline constexpr uint32_t HASH_PHASE = 0x17AF29ACu;
inline constexpr uint32_t HASH_SPEED = 0x91C35F41u;

// A value from 0 to 1 fixed by item index and stream.
float unit_hash(uint32_t index, uint32_t stream);
// 0.5 to 2.0: how fast an item's own time runs.
float speed_factor(uint32_t index);

int star_count(float width, float height);
int spark_count(float width);

// Milliseconds until the next frame of an animated theme, or none for a
// minimised window. Unknown focus counts as focused.
std::optional<int> background_repaint_delay(std::optional<bool> focused, std::optional<bool> minimised);

struct Dot {
  ImVec2 centre;
  float radius = 0;
  ui::Color color;
};

struct Streak {
  ImVec2 from, to;
  float width = 0;
  ui::Color color;
};

Dot star_at(uint32_t index, const ui::Rect& r, float t);
std::optional<Streak> shooting_star(const ui::Rect& r, float t);
Dot spark_at(uint32_t index, const ui::Rect& r, float t);

// A band as a strip of triangles: vertex 2c is the top and 2c + 1 the bottom of
// column c; the indices give two triangles per column step.
struct BandMesh {
  std::vector<ui::MeshVertex> vertices;
  std::vector<uint32_t> indices;
};

inline constexpr int BAND_COUNT = 3;  // ribbons of Aurora, waves of Tide
int band_columns(float width);        // N: columns 0..N
// The brightest colour of each band, as its mesh has it: a ribbon's top
// edge, a wave all over.
ui::Color ribbon_top_colour(int ribbon);
ui::Color wave_colour(int wave);
BandMesh aurora_ribbon(int ribbon, const ui::Rect& r, float t);
BandMesh tide_wave(int wave, const ui::Rect& r, float t);

}  // namespace lorvey
