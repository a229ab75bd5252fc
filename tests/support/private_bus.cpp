/*
 * Runs a dbus-daemon from a configuration written into a temporary folder, and calls methods on a
 * bus through the gdbus tool. The constructor blocks until the daemon has printed its address;
 * that address is what callers hand to gdbus_call, which waits for gdbus and sorts its result by
 * exit code.
 */
#include "support/private_bus.h"

#include <fstream>
#include <stdexcept>

#include "platform/spawn.h"

namespace lorvey::test {

PrivateBus::PrivateBus() {
  const auto config = dir_ / "bus.conf";
  // The stream is a temporary, so the file is flushed and closed when this statement ends, before
  // the daemon is started on it.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:dir="
                        << dir_.path().string()
                        << "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"},
      std::vector<std::string>{}, false);  // as root it grumbles about its fd limit
  auto line = daemon_->read_line();
  if (!line || line->empty()) throw std::runtime_error("dbus-daemon did not start");
  address_ = *line;
}

Result<std::string> gdbus_call(const std::string& address, const std::string& dest, const std::string& path,
                               const std::string& method, const std::vector<std::string>& args) {
  // The closing "--" ends gdbus's own options, so an argument such as -5 is taken as a value and
  // not as a switch.
  std::vector<std::string> argv = {"gdbus",         "call", "--address", address, "--dest", dest,
                                   "--object-path", path,   "--method",  method,  "--"};
  argv.insert(argv.end(), args.begin(), args.end());
  SpawnOptions options;
  options.out = ChildOutput::capture;
  options.err = ChildOutput::capture;
  auto run = spawn_program(argv, options);
  if (!run) return Error{run.error()};
  // gdbus explains a failed call on standard error, which is why both streams are captured.
  if (run->exit_code != 0) return fail(run->err);
  return std::move(run->out);
}

}  // namespace lorvey::test
