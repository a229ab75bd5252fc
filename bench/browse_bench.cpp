// Times one Browse of a folder of 10,000 media files, as a TV pages through
// it: list, filter and sort the whole folder, build the page's elements and
// the SOAP answer. Nothing is cached between runs, as in the server.
//
//   browse_bench [runs] [page size]   (default 200 runs, pages of 50)
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "share/didl.h"
#include "share/share_state.h"
#include "share/soap.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

std::string request(std::size_t start, std::size_t count) {
  return fmt::format(
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:Browse "
      "xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>0</ObjectID>"
      "<BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>{}</StartingIndex>"
      "<RequestedCount>{}</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>",
      start, count);
}

template <class F>
void report(const char* what, int runs, F&& once) {
  for (int i = 0; i < 3; ++i) once(i);  // warm the caches
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Steady::now();
    once(i);
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
  }
  std::printf("%-44s median %7.2f ms   p99 %7.2f ms\n", what, percentile(ms, 0.5), percentile(ms, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const std::size_t page = argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 50;
  constexpr std::size_t FILES = 10000;

  lorvey::test::TempDir dir;
  const fs::path root = dir / "share";
  fs::create_directories(root);
  const char* kinds[] = {"mp4", "MKV", "mp3", "jpg", "srt", "txt"};
  for (std::size_t i = 0; i < FILES; ++i) {
    // Media of several kinds, a few subtitles and pictures beside them, and
    // files that are filtered out; names in no particular order.
    const std::size_t n = (i * 7919) % FILES;
    std::ofstream(root / fmt::format("{}Clip {:05}.{}", n % 3 == 0 ? "é" : "A", n, kinds[i % 6])) << "x";
  }
  for (int i = 0; i < 20; ++i) fs::create_directories(root / fmt::format("Folder {:02}", i));
  std::ofstream(root / "folder.jpg") << "x";

  lorvey::ShareServerState state(fs::canonical(root), "http://192.168.1.5:8200", "01234567-89ab-4def-a123-456789abcdef",
                                 "Lorvey Remote (bench)");
  const std::size_t total = lorvey::list_share_folder(state, state.root).size();
  std::printf("folder: %zu entries on disk, %zu listed; pages of %zu; %d runs\n", FILES + 21, total, page, runs);

  std::size_t sink = 0;
  report("list and sort only", runs, [&](int) { sink += lorvey::list_share_folder(state, state.root).size(); });
  report("Browse, first page", runs,
         [&](int) { sink += lorvey::content_directory_action(state, "Browse", request(0, page)).size(); });
  report("Browse, pages across the folder", runs, [&](int i) {
    const std::size_t start = static_cast<std::size_t>(i) * page % total;
    sink += lorvey::content_directory_action(state, "Browse", request(start, page)).size();
  });
  report("Browse, the whole folder in one answer", std::max(1, runs / 20),
         [&](int) { sink += lorvey::content_directory_action(state, "Browse", request(0, 0)).size(); });
  std::printf("budget: one page <= 20 ms (%zu)\n", sink % 10);
  return 0;
}
