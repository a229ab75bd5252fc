#pragma once
// A desktop of the caller's own for a run of the real program: an X server,
// a session bus and a runtime folder, and a home in a folder it is given,
// each named in the environment while it lives, so that what is started
// meanwhile uses them and never the user's. Start it inside a network
// namespace, so that the program's searches reach no real network.

#include <memory>
#include <string>
#include <vector>

#include "support/private_bus.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace lorvey::test {

class PrivateDesktop {
 public:
  // Updates are "off" in the home's settings. When a part does not come
  // up, why() says which.
  explicit PrivateDesktop(const TempDir& home, std::vector<std::string> x_args = {});

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  const XvfbServer& x() const { return *x_; }
  const std::string& bus_address() const { return bus_->address(); }

 private:
  std::unique_ptr<XvfbServer> x_;
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<ScopedEnv> bus_env_;
  std::unique_ptr<TempDir> runtime_;
  std::unique_ptr<ScopedEnv> runtime_env_;
  std::unique_ptr<ScopedHome> home_;
  std::string why_;
};

}  // namespace lorvey::test
