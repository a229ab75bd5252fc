#pragma once
// The owner of an application's bus name that never shows a window: with
// `exported`, org.freedesktop.Application is there but its calls are never
// answered (an earlier instance that hangs); without, nothing is exported,
// so calls fail at once (something else holds the name).
//
//   PrivateBus bus;
//   HungInstance hung(bus.address(), std::string(APP_ID));
//   ASSERT_TRUE(hung.ok());

#include <gio/gio.h>

#include <string>

namespace lorvey::test {

class HungInstance {
 public:
  HungInstance(const std::string& bus_address, const std::string& name, bool exported = true);
  ~HungInstance();
  HungInstance(const HungInstance&) = delete;
  HungInstance& operator=(const HungInstance&) = delete;

  // True once the name is ours.
  bool ok() const { return owned_; }

 private:
  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;  // never run: calls wait in it for good
  guint registration_ = 0;
  bool owned_ = false;
};

}  // namespace lorvey::test
