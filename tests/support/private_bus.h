#pragma once
// A D-Bus session daemon of the test's own (never the user's bus), with no
// service activation, so only the fakes a test starts answer on it.
//
//   PrivateBus bus;
//   ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address());

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace lorvey::test {

class PrivateBus {
 public:
  PrivateBus();  // throws std::runtime_error when dbus-daemon does not start
  ~PrivateBus() = default;
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_;
};

// `gdbus call` of `method` on `dest` at `path`, on the bus at `address`:
// what gdbus printed of the reply, or what it said of its failure.
Result<std::string> gdbus_call(const std::string& address, const std::string& dest, const std::string& path,
                               const std::string& method, const std::vector<std::string>& args = {});

}  // namespace lorvey::test
