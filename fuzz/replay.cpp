// Runs a fuzz target's entry function once on every file under the folders
// (or files) named on the command line, as libFuzzer would on a crash input.
// Built with a g++ sanitizer tree, so every seed and every input that once
// crashed stays an ordinary test. A folder that does not exist is passed over;
// finding no input at all is a failure, so a misspelt folder cannot pass.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputs_in(const fs::path& where) {
  std::vector<fs::path> found;
  std::error_code ec;
  if (fs::is_regular_file(where, ec)) {
    found.push_back(where);
    return found;
  }
  if (!fs::is_directory(where, ec)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(where, ec)) {
    // README files explain a folder; they are not inputs.
    if (entry.is_regular_file() && entry.path().filename() != "README.md") found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    for (const fs::path& path : inputs_in(argv[i])) {
      std::ifstream in(path, std::ios::binary);
      const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (!in.eof() && in.fail()) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return 1;
      }
      // A buffer of exactly the input's size, so reading past it is caught.
      const auto data = std::make_unique<std::uint8_t[]>(bytes.size());
      std::copy(bytes.begin(), bytes.end(), data.get());
      std::printf("replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
      std::fflush(stdout);
      LLVMFuzzerTestOneInput(data.get(), bytes.size());
      ++count;
    }
  }
  if (count == 0) {
    std::fprintf(stderr, "replay: no input found\n");
    return 1;
  }
  std::printf("replay: %zu inputs, no failure\n", count);
  return 0;
}
