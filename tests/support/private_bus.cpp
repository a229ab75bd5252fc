#include "support/private_bus.h"

#include <fstream>
#include <stdexcept>

namespace lorvey::test {

PrivateBus::PrivateBus() {
  const auto config = dir_ / "bus.conf";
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

}  // namespace lorvey::test
