/*
 * Runs the fake watcher and sorts its output by the first words of each line. Registrations,
 * refusals and signals share one stream, and the public readers go through next_line, which sets
 * lines of other kinds aside in unread_. A test can therefore ask for them in another order than
 * they were printed. Only add_host talks to the fake over the bus, through gdbus.
 */
#include "support/fake_sni_watcher.h"

#include <stdexcept>
#include <vector>

#include "platform/spawn.h"

namespace lorvey::test {

namespace {
std::vector<std::string> watcher_argv(const FakeSniWatcherOptions& options) {
  std::vector<std::string> argv = {"/usr/bin/python3", LORVEY_SOURCE_DIR "/tests/support/fake_sni_watcher.py"};
  if (!options.host) argv.push_back("--no-host");
  argv.insert(argv.end(), {"--refuse", std::to_string(options.refusals), "--appear-after",
                           std::to_string(options.appear_after.count())});
  return argv;
}
}  // namespace

FakeSniWatcher::FakeSniWatcher(const std::string& bus_address, FakeSniWatcherOptions options)
    : bus_address_(bus_address), process_(watcher_argv(options), {"DBUS_SESSION_BUS_ADDRESS=" + bus_address}) {
  auto line = process_.read_line();
  // A late watcher reports "started" first and leaves "ready" for wait_ready. Without a delay the
  // "ready" line is used up here.
  if (!line || *line != (options.appear_after.count() > 0 ? "started" : "ready"))
    throw std::runtime_error("the fake watcher did not start");
}

bool FakeSniWatcher::wait_ready(std::chrono::milliseconds timeout) { return next_line("ready", timeout).has_value(); }

std::optional<std::string> FakeSniWatcher::next_line(std::string_view prefix, std::chrono::milliseconds timeout) {
  // Older lines are searched before new ones are read, which keeps lines of one kind in order.
  for (auto it = unread_.begin(); it != unread_.end(); ++it) {
    if (it->starts_with(prefix)) {
      std::string rest = it->substr(prefix.size());
      unread_.erase(it);
      return rest;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = process_.read_line(left);
    if (!line) return std::nullopt;
    if (line->starts_with(prefix)) return line->substr(prefix.size());
    // If "signal S" comes before "register R", next_registered returns R and the signal waits here
    // for next_signal.
    unread_.push_back(std::move(*line));
  }
}

std::optional<std::string> FakeSniWatcher::next_registered(std::chrono::milliseconds timeout) {
  return next_line("register ", timeout);
}

std::optional<std::string> FakeSniWatcher::next_refused(std::chrono::milliseconds timeout) {
  return next_line("refused ", timeout);
}

void FakeSniWatcher::add_host() {
  SpawnOptions options;
  options.err = ChildOutput::inherit;
  auto run = spawn_program(
      {"gdbus", "call", "--address", bus_address_, "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
       "/StatusNotifierWatcher", "--method", "io.github.mervale.LorveyRemote.TestControl.AddHost"},
      options);
  if (!run || run->exit_code != 0) throw std::runtime_error("gdbus call to the fake watcher failed");
}

std::optional<std::string> FakeSniWatcher::next_signal(std::string_view member, std::chrono::milliseconds timeout) {
  // The space after the member keeps a name from matching a longer one that begins with it, and
  // leaves just the arguments.
  return next_line("signal " + std::string(member) + " ", timeout);
}

void FakeSniWatcher::drop_signals() {
  std::erase_if(unread_, [](const std::string& line) { return line.starts_with("signal "); });
  while (auto line = process_.read_line(std::chrono::milliseconds(0))) {
    // Registrations and other lines met on the way are kept for their own readers.
    if (!line->starts_with("signal ")) unread_.push_back(std::move(*line));
  }
}

}  // namespace lorvey::test
