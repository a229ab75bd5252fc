/*
 * Runs the fake portal with options built from FakePortalOptions and reads its reports from
 * standard output. The constructor returns only after the "ready" line, so a test can use the bus
 * at once. Links and responses come back through process_, while change goes the other way, as a
 * D-Bus call made by gdbus.
 */
#include "support/fake_portal.h"

#include <stdexcept>

#include <fmt/format.h>

#include "platform/spawn.h"

namespace lorvey::test {

namespace {
std::vector<std::string> portal_argv(const FakePortalOptions& options) {
  std::vector<std::string> argv = {"/usr/bin/python3", LORVEY_SOURCE_DIR "/tests/support/fake_portal.py"};
  // Tests whether a value was set, not what it is, so a scheme of 0 is passed on too.
  if (options.color_scheme) {
    argv.push_back("--scheme");
    argv.push_back(std::to_string(*options.color_scheme));
  }
  if (options.accent) {
    argv.push_back("--accent");
    // The shortest exact form is written, 0.1 as "0.1", where std::to_string would round to six
    // decimals.
    for (double c : *options.accent) argv.push_back(fmt::format("{}", c));
  }
  if (options.delay.count() > 0) {
    argv.push_back("--delay");
    argv.push_back(std::to_string(options.delay.count()));
  }
  if (options.fail_open) argv.push_back("--fail-open");
  if (options.no_response) argv.push_back("--no-response");
  argv.insert(argv.end(), {"--response", std::to_string(options.response), "--respond-after",
                           std::to_string(options.respond_after.count())});
  return argv;
}
SpawnOptions quiet_but_errors() {
  SpawnOptions o;
  o.err = ChildOutput::inherit;
  return o;
}
}  // namespace

FakePortal::FakePortal(const std::string& bus_address, const FakePortalOptions& options)
    : bus_address_(bus_address), process_(portal_argv(options), {"DBUS_SESSION_BUS_ADDRESS=" + bus_address}) {
  auto line = process_.read_line();
  if (!line || *line != "ready") throw std::runtime_error("the fake portal did not start");
}

// Takes one line whatever its kind. A "response" line met while waiting for "open" is lost, so
// tests must ask in the order the fake prints.
std::optional<std::string> FakePortal::next_line(std::string_view prefix, std::chrono::milliseconds timeout) {
  auto line = process_.read_line(timeout);
  if (!line || !line->starts_with(prefix)) return std::nullopt;
  return line->substr(prefix.size());
}

std::optional<std::string> FakePortal::next_opened(std::chrono::milliseconds timeout) {
  return next_line("open ", timeout);
}

std::optional<std::string> FakePortal::next_response(std::chrono::milliseconds timeout) {
  return next_line("response ", timeout);
}

void FakePortal::change(const std::string& key, const std::string& value, const std::string& name_space) {
  // The fake's method takes the namespace first, unlike the parameters here. Standard error is
  // inherited so that a message from gdbus shows in the test's output.
  auto run = spawn_program({"gdbus", "call", "--address", bus_address_, "--dest", "org.freedesktop.portal.Desktop",
                            "--object-path", "/org/freedesktop/portal/desktop", "--method",
                            "io.github.mervale.LorveyRemote.TestControl.Change", name_space, key, value},
                           quiet_but_errors());
  if (!run || run->exit_code != 0) throw std::runtime_error("gdbus call to the fake portal failed");
}

}  // namespace lorvey::test
