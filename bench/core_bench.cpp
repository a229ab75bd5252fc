// Times the core's key path against the fake TV on loopback:
//  - press_key -> the request's last byte at the TV, through the command
//    channel and the first command thread;
//  - draining 1,000 keys queued behind a key that failed: from starting the
//    command thread on the queue to the request of the command after them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/detached.h"
#include "support/fake_tv.h"
#include "tv/command_worker.h"
#include "tv/core_handle.h"

namespace {

using Clock = std::chrono::steady_clock;
using lorvey::test::FakeTv;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void start_worker(lorvey::CoreParts& parts) {
  lorvey::spawn_detached([core = parts.handle, rx = std::move(parts.commands), tx = parts.events]() mutable {
    lorvey::command_worker(std::move(core), std::move(rx), std::move(tx));
  });
}

// Lets the worker threads of `parts` end: the next event finds nobody.
void stop_worker(lorvey::CoreParts& parts) {
  parts.event_rx.reset();
  parts.handle.command_tx.send(lorvey::cmd::Key{"Home", "127.0.0.1:1"});
}

bool wait_event(lorvey::CoreParts& parts) {
  return parts.event_rx.recv_for(std::chrono::seconds(10)).status == lorvey::RecvStatus::value;
}

int press_key_latency(int presses) {
  FakeTv tv;
  auto parts = lorvey::make_core();
  {
    auto state = parts.handle.shared->lock();
    state->device = lorvey::DeviceInfo{};
    state->device->host = tv.address();
  }
  start_worker(parts);
  for (int i = 0; i < 100; ++i) {  // warm-up
    lorvey::press_key(parts.handle, "Right");
    if (!wait_event(parts)) return 1;
  }

  std::vector<Clock::time_point> starts;
  starts.reserve(presses);
  for (int i = 0; i < presses; ++i) {
    starts.push_back(Clock::now());
    lorvey::press_key(parts.handle, "Right");
    if (!wait_event(parts)) return 1;
  }
  const auto log = tv.requests();
  std::vector<double> arrival;
  for (int i = 0; i < presses; ++i) arrival.push_back(micros(log[log.size() - presses + i].at - starts[i]));
  std::printf("press_key -> request at the TV, %d presses\n", presses);
  std::printf("  median %8.1f us   p90 %8.1f us   p99 %8.1f us\n", percentile(arrival, 0.5), percentile(arrival, 0.9),
              percentile(arrival, 0.99));
  stop_worker(parts);
  return 0;
}

// One run: a key to a closed port (refused at once), `queued` keys for the
// same address, then a launch at the fake TV. Time from starting the worker
// to the launch request's arrival.
bool drain_once(FakeTv& tv, int queued, double& out) {
  auto parts = lorvey::make_core();
  const std::string dead = "127.0.0.1:1";
  parts.handle.command_tx.send(lorvey::cmd::Key{"Home", dead});
  for (int i = 0; i < queued; ++i) parts.handle.command_tx.send(lorvey::cmd::Key{"Right", dead});
  parts.handle.command_tx.send(lorvey::cmd::Launch{tv.address(), "12"});
  const std::size_t before = tv.request_count();
  const auto start = Clock::now();
  start_worker(parts);
  if (!wait_event(parts) || !wait_event(parts)) return false;  // Status, Done
  if (!tv.wait_for_requests(before + 1)) return false;
  out = micros(tv.requests().back().at - start);
  stop_worker(parts);
  return true;
}

int drain_time(int runs) {
  FakeTv tv;
  for (int queued : {0, 1000}) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      double t = 0;
      if (!drain_once(tv, queued, t)) {
        std::fprintf(stderr, "drain run failed\n");
        return 1;
      }
      times.push_back(t);
    }
    std::printf("failed key + %4d queued keys dropped + next command at the TV, %d runs\n", queued, runs);
    std::printf("  median %8.1f us   p99 %8.1f us\n", percentile(times, 0.5), percentile(times, 0.99));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 200;
  if (presses < 1 || runs < 1) return 2;
  if (int failed = press_key_latency(presses)) return failed;
  return drain_time(runs);
}
