// The picture decoders on the pictures a TV could send (bench_pictures.h),
// each decoded to a channel tile (218 x 164) with the window's limits: the
// decoding thread's CPU time per decode, median and highest of the runs,
// and what came of it. CPU time, not wall time: the figures hold on a busy
// machine. The heap is set as the program sets it, so each decode's large
// buffers are fresh memory, as in the program.
//  --whole  also each picture decoded whole, without limits: CPU per pixel
//           of its header's size, the median of three.
//  --steps  also the most a decode ran past a budget, over budgets from 0
//           to what it costs whole in twentieths: the longest stretch a
//           decoder works without asking the budget.
//
//  --save DIR  also writes each picture to DIR, under its name.
//
//   image_decode_bench [--whole] [--steps] [--save DIR] [runs] [picture or file ...]

#include <fmt/format.h>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_pictures.h"
#include "platform/image_decode.h"

namespace {

using namespace lorvey;

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

constexpr ui::ImageFit TILE{218, 164};

// The decoding thread's time in the kernel (page faults, mostly) and its
// page faults.
struct KernelShare {
  double system_ms = 0;
  long faults = 0;
};
KernelShare kernel_share() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return {static_cast<double>(u.ru_stime.tv_sec) * 1e3 + static_cast<double>(u.ru_stime.tv_usec) / 1e3,
          u.ru_minflt + u.ru_majflt};
}

struct Timed {
  double ms;
  Result<ui::RgbaImage> image;
  KernelShare kernel;
};

Timed timed_decode(const std::string& bytes, const ui::ImageLimits& limits) {
  const KernelShare k = kernel_share();
  const double before = thread_cpu_ms();
  auto image = ui::decode_image(bytes, limits, TILE);
  const double ms = thread_cpu_ms() - before;
  const KernelShare after = kernel_share();
  return {ms, std::move(image), {after.system_ms - k.system_ms, after.faults - k.faults}};
}

// No limit a picture of a TV's could reach.
const ui::ImageLimits UNBOUNDED{.cpu_budget = std::chrono::seconds(1000), .memory_budget = std::size_t{4} << 30};

void measure(const std::string& name, const std::string& bytes, int runs, bool whole, bool steps) {
  const auto info = ui::read_image_info(bytes);
  std::vector<double> ms;
  std::string outcome;
  for (int i = 0; i < runs; ++i) {
    Timed t = timed_decode(bytes, {});
    ms.push_back(t.ms);
    outcome = t.image ? fmt::format("decoded {} x {}", t.image->width, t.image->height) : t.image.error();
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-32s %5d x %-5d %9zu B  median %7.1f ms  max %7.1f ms  %s\n", name.c_str(), info ? info->size.width : 0,
              info ? info->size.height : 0, bytes.size(), ms[ms.size() / 2], ms.back(), outcome.c_str());
  if (!whole && !steps) return;
  std::vector<double> all;
  std::string whole_outcome;
  KernelShare kernel;
  for (int i = 0; i < 3; ++i) {
    Timed t = timed_decode(bytes, UNBOUNDED);
    all.push_back(t.ms);
    whole_outcome = t.image ? "decoded" : t.image.error();
    kernel = t.kernel;
  }
  std::sort(all.begin(), all.end());
  const double full = all[1];
  if (whole && info) {
    const double pixels = static_cast<double>(info->size.width) * info->size.height;
    std::printf("%-32s whole: %.1f ms, %.2f ns a pixel (%s); the last in the kernel %.1f ms, %ld page faults\n", "",
                full, full * 1e6 / pixels, whole_outcome.c_str(), kernel.system_ms, kernel.faults);
  }
  if (steps) {
    double most = 0, at = 0;
    for (int i = 0; i <= 20; ++i) {
      const double budget_ms = full * i / 20;
      const ui::ImageLimits limits{.cpu_budget = std::chrono::microseconds(static_cast<long>(budget_ms * 1000)),
                                   .memory_budget = UNBOUNDED.memory_budget};
      Timed t = timed_decode(bytes, limits);
      if (!t.image && t.ms - budget_ms > most) {
        most = t.ms - budget_ms;
        at = budget_ms;
      }
    }
    std::printf("%-32s longest past a budget: %.2f ms (budget %.1f ms)\n", "", most, at);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // As the program sets its heap (src/main/program.cpp): a picture's large
  // buffers are fresh memory at each decode, their page faults in its CPU.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  bool whole = false, steps = false;
  std::string save;
  int runs = 9;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--whole") {
      whole = true;
    } else if (arg == "--steps") {
      steps = true;
    } else if (arg == "--save" && i + 1 < argc) {
      save = argv[++i];
    } else if (!arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      runs = std::max(1, std::atoi(arg.c_str()));
    } else {
      names.push_back(arg);
    }
  }
  if (names.empty())
    for (const auto& p : bench::bench_pictures()) names.push_back(p.name);
  std::printf("CPU time of the decoding thread per decode to %d x %d, default limits, %d runs\n", TILE.width,
              TILE.height, runs);
  for (const std::string& name : names) {
    std::optional<std::string> bytes = bench::picture(name);
    if (!bytes) {
      std::ifstream in(name, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "no picture or file called %s\n", name.c_str());
        return 2;
      }
      bytes.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!save.empty()) std::ofstream(save + "/" + name, std::ios::binary) << *bytes;
    measure(name, *bytes, runs, whole, steps);
  }
  return 0;
}
