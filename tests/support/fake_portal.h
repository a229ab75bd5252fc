#pragma once
// A fake xdg-desktop-portal (support/fake_portal.py, run by /usr/bin/python3,
// which has the GObject bindings) on a private bus: Settings with the
// appearance values given, OpenURI recording each link, and a control
// method to change a setting so that SettingChanged goes out.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/test_time.h"

namespace lorvey::test {

struct FakePortalOptions {
  std::optional<unsigned> color_scheme;
  std::optional<std::vector<double>> accent;   // three channels
  std::chrono::milliseconds delay{0};          // every answer this much later
  bool fail_open = false;                      // OpenURI answers with an error
  std::chrono::milliseconds respond_after{0};  // the request's Response after the answer
  unsigned response = 0;                       // its code
  bool no_response = false;                    // it never comes

  FakePortalOptions& scheme(unsigned s) {
    color_scheme = s;
    return *this;
  }
  FakePortalOptions& accent_rgb(double r, double g, double b) {
    accent = {{r, g, b}};
    return *this;
  }
  FakePortalOptions& slow(std::chrono::milliseconds d) {
    delay = d;
    return *this;
  }
  FakePortalOptions& failing_open() {
    fail_open = true;
    return *this;
  }
  FakePortalOptions& responding(unsigned code, std::chrono::milliseconds after = {}) {
    response = code;
    respond_after = after;
    return *this;
  }
  FakePortalOptions& never_responding() {
    no_response = true;
    return *this;
  }
};

class FakePortal {
 public:
  // Starts it on the bus at `bus_address` and waits until it owns its name.
  FakePortal(const std::string& bus_address, const FakePortalOptions& options = {});

  // The next link OpenURI got; nothing when none came in time.
  std::optional<std::string> next_opened(std::chrono::milliseconds timeout = scaled(std::chrono::seconds(5)));
  // Whether the next Response sent reached its caller ("delivered") or the
  // caller had gone ("caller-gone"); nothing when none was sent in time.
  std::optional<std::string> next_response(std::chrono::milliseconds timeout = scaled(std::chrono::seconds(10)));

  // Changes one setting of the appearance namespace (`value` in GVariant
  // text form, e.g. "<uint32 1>" or "<(0.1, 0.2, 0.3)>") through gdbus.
  void change(const std::string& key, const std::string& value,
              const std::string& name_space = "org.freedesktop.appearance");

 private:
  std::optional<std::string> next_line(std::string_view prefix, std::chrono::milliseconds timeout);

  std::string bus_address_;
  ChildProcess process_;
};

}  // namespace lorvey::test
