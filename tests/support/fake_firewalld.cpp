/*
 * Starts the fake with its configuration as the one argument and returns once it prints "ready";
 * otherwise it throws, and process_ stops the child.
 */
#include "support/fake_firewalld.h"

#include <stdexcept>

namespace lorvey::test {

FakeFirewalld::FakeFirewalld(const std::string& bus_address, const std::string& config_json)
    : process_({"/usr/bin/python3", LORVEY_SOURCE_DIR "/tests/support/fake_firewalld.py", config_json},
               {"DBUS_SESSION_BUS_ADDRESS=" + bus_address}) {
  auto line = process_.read_line();
  if (!line || *line != "ready") throw std::runtime_error("the fake firewalld did not start");
}

}  // namespace lorvey::test
