#pragma once
// A window screenshot as RGB pixels, for tests that look at what was drawn.

#include <stb_image.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

namespace lorvey::test {

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  // Distinct colours on every other pixel of every other row.
  std::size_t colours() const {
    std::map<std::array<int, 3>, int> seen;
    for (int y = 0; y < height; y += 2)
      for (int x = 0; x < width; x += 2) ++seen[at(x, y)];
    return seen.size();
  }
};

// Reads the PNG a screenshot tool wrote to `part`, then moves it to `file`:
// written aside and renamed, so that a reader never sees half a file.
inline std::optional<Image> take_screenshot_file(const std::filesystem::path& part, const std::filesystem::path& file) {
  Image img;
  int channels = 0;
  unsigned char* data = stbi_load(part.c_str(), &img.width, &img.height, &channels, 3);
  std::error_code ec;
  std::filesystem::rename(part, file, ec);
  if (data == nullptr) return std::nullopt;
  img.rgb.assign(data, data + static_cast<std::size_t>(img.width) * img.height * 3);
  stbi_image_free(data);
  return img;
}

}  // namespace lorvey::test
