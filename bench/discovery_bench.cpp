// Times a search for TVs: from sending Discover on the command channel to
// the Tvs event, with three fake TVs inside network namespaces of this
// program (never the machine's own network). The 2.5 s answer window is the
// floor; the device queries run in parallel and should add little to it.
//
//   discovery_bench [runs]   (default 10; needs root for the namespaces)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/detached.h"
#include "ecp/ssdp_search.h"
#include "support/fake_tv.h"
#include "support/netns.h"
#include "tv/command_worker.h"
#include "tv/core_handle.h"

namespace {

using Steady = std::chrono::steady_clock;
using namespace lorvey;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

double millis(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int run(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) {
    std::fprintf(stderr, "discovery_bench: %s\n", lan.error.c_str());
    return 1;
  }
  const std::vector<std::string> addresses = {"10.1.0.2", "10.1.0.3", "10.1.0.4"};
  std::vector<std::unique_ptr<test::FakeTv>> tvs;
  std::vector<test::SsdpResponder::Answer> answers;
  for (const auto& ip : addresses) {
    if (ip != "10.1.0.2" && !lan.tvs.ip({"addr", "add", ip + "/24", "dev", "b1"})) {
      std::fprintf(stderr, "discovery_bench: could not add %s\n", ip.c_str());
      return 1;
    }
    auto tv = lan.tvs.run([&] { return std::make_unique<test::FakeTv>(ip); });
    tv->serve_fixture("GET", "/query/device-info", "rokuecp__device-info-3500x.xml");
    answers.push_back({test::ipv4(ip), test::SsdpResponder::answer_text("http://" + tv->address() + "/"), {}, {}});
    tvs.push_back(std::move(tv));
  }
  test::SsdpResponder responder(lan.tvs, {test::ipv4("10.1.0.2")}, answers);
  if (!responder.ok()) {
    std::fprintf(stderr, "discovery_bench: the fake TVs could not listen\n");
    return 1;
  }

  auto inside = lan.host.enter();  // the command threads start in here
  auto parts = make_core();
  spawn_detached([core = parts.handle, rx = std::move(parts.commands), tx = parts.events]() mutable {
    command_worker(std::move(core), std::move(rx), std::move(tx));
  });

  std::vector<double> took;
  for (int i = 0; i < runs; ++i) {
    const auto start = Steady::now();
    parts.handle.command_tx.send(cmd::Discover{});
    auto event = parts.event_rx.recv_for(std::chrono::seconds(30));
    const auto end = Steady::now();
    if (event.status != RecvStatus::value || !std::holds_alternative<ev::Tvs>(*event.value)) {
      std::fprintf(stderr, "discovery_bench: no Tvs event\n");
      return 1;
    }
    const auto found = std::get<ev::Tvs>(*event.value).tvs.size();
    if (found != addresses.size()) {
      std::fprintf(stderr, "discovery_bench: found %zu TVs, not %zu\n", found, addresses.size());
      return 1;
    }
    took.push_back(millis(end - start));
  }
  const double window = millis(SSDP_ANSWER_WINDOW);
  std::printf("Discover -> Tvs, 3 TVs, %d runs: median %.1f ms (window + %.1f ms), p99 %.1f ms (window + %.1f ms)\n",
              runs, percentile(took, 0.5), percentile(took, 0.5) - window, percentile(took, 0.99),
              percentile(took, 0.99) - window);
  return 0;
}

// What run() started (the display server, the fake TVs, the temporary
// folders) ends with it; the threads that are never stopped end with the
// process, which leaves without the static destructors they could outlive.
int main(int argc, char** argv) {
  const int code = run(argc, argv);
  std::fflush(stdout);
  std::_Exit(code);
}
