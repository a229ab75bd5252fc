#pragma once
// A fake of the desktop portal's FileChooser (support/fake_file_chooser.py,
// run by /usr/bin/python3) on a private bus: each OpenFile call is recorded
// and answered with the scripted Response.

#include <chrono>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/test_time.h"

namespace lorvey::test {

struct FakeChooserScript {
  std::string reply;        // folder, uri, cancel, other, refuse or vanish
  std::string value{};      // the folder or URI of "folder" and "uri"
  bool own_handle = false;  // answers on a request path of its own choosing
  // From the method's reply to the Response; 0 races a client that
  // subscribes only after the reply.
  std::chrono::milliseconds delay{0};
};

class FakeFileChooser {
 public:
  // Starts it on the bus at `bus_address` and waits until it owns its name.
  FakeFileChooser(const std::string& bus_address, const FakeChooserScript& script);

  // The next OpenFile call as the fake printed it ("call TITLE directory=…");
  // nothing when none came in time.
  std::optional<std::string> next_call(std::chrono::milliseconds timeout = scaled(std::chrono::seconds(5)));

 private:
  ChildProcess process_;
};

}  // namespace lorvey::test
