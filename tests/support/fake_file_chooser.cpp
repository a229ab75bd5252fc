/*
 * Turns the script into command line options, starts the fake with them and blocks until it prints
 * "ready". If that line does not come, the constructor throws and process_, already built, stops
 * the child.
 */
#include "support/fake_file_chooser.h"

#include <stdexcept>
#include <vector>

namespace lorvey::test {

namespace {
std::vector<std::string> chooser_argv(const FakeChooserScript& script) {
  std::vector<std::string> argv = {"/usr/bin/python3", LORVEY_SOURCE_DIR "/tests/support/fake_file_chooser.py",
                                   "--reply",          script.reply,
                                   "--value",          script.value};
  if (script.own_handle) argv.push_back("--own-handle");
  argv.push_back("--delay");
  argv.push_back(std::to_string(script.delay.count()));
  return argv;
}
}  // namespace

FakeFileChooser::FakeFileChooser(const std::string& bus_address, const FakeChooserScript& script)
    : process_(chooser_argv(script), {"DBUS_SESSION_BUS_ADDRESS=" + bus_address}) {
  auto line = process_.read_line();
  if (!line || *line != "ready") throw std::runtime_error("the fake file chooser did not start");
}

std::optional<std::string> FakeFileChooser::next_call(std::chrono::milliseconds timeout) {
  auto line = process_.read_line(timeout);
  // Reads a single line: one of another kind is used up and also gives nothing. The 5 characters
  // of "call " are cut off.
  if (!line || !line->starts_with("call ")) return std::nullopt;
  return line->substr(5);
}

}  // namespace lorvey::test
