#pragma once
// A fake firewalld (support/fake_firewalld.py, run by /usr/bin/python3) on a
// test's private bus, which then stands in for the system bus. Its
// configuration is JSON: see the script for the keys.

#include <string>

#include "support/child_process.h"

namespace lorvey::test {

class FakeFirewalld {
 public:
  // Starts it on the bus at `bus_address` and waits until it owns its name.
  FakeFirewalld(const std::string& bus_address, const std::string& config_json);

 private:
  ChildProcess process_;
};

}  // namespace lorvey::test
