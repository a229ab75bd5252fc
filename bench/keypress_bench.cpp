// Times send_keypress against the fake TV on loopback: the whole call (one
// connection, request, reply, close) and the time until the request's last
// byte reached the TV.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ecp/ecp_client.h"
#include "support/fake_tv.h"

namespace {

// Sorts its own copy, so the caller's order stays. With 2000 values p = 0.99 gives 1979.01 + 0.5,
// cut to index 1979. An empty list is not allowed, as size() - 1 would wrap.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (presses < 1) return 2;
  lorvey::test::FakeTv tv;
  const std::string address = tv.address();
  // These presses reach the TV's log too, which is why the log is read from its end below.
  for (int i = 0; i < 100; ++i) (void)lorvey::send_keypress(address, "Right");  // warm-up

  std::vector<double> call_us, arrival_us;
  std::vector<std::chrono::steady_clock::time_point> starts;
  call_us.reserve(presses);
  starts.reserve(presses);
  for (int i = 0; i < presses; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = lorvey::send_keypress(address, "Right");
    const auto end = std::chrono::steady_clock::now();
    // One failed press ends the run: the pairing below needs one logged request for each start
    // time.
    if (!result) {
      std::fprintf(stderr, "keypress failed: %s\n", result.error().c_str());
      return 1;
    }
    starts.push_back(start);
    call_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  const auto log = tv.requests();
  for (int i = 0; i < presses; ++i) {
    // Counts back from the end of the log to skip the warm-up requests: with 2100 entries and 2000
    // presses, press 0 is entry 100. The presses are sent one after another, so log order matches
    // the order of starts.
    const auto& request = log[log.size() - presses + i];
    arrival_us.push_back(std::chrono::duration<double, std::micro>(request.at - starts[i]).count());
  }
  std::printf("send_keypress on loopback, %d presses\n", presses);
  std::printf("  whole call:        median %8.1f us   p99 %8.1f us\n", percentile(call_us, 0.5),
              percentile(call_us, 0.99));
  std::printf("  request at the TV: median %8.1f us   p99 %8.1f us\n", percentile(arrival_us, 0.5),
              percentile(arrival_us, 0.99));
  return 0;
}
