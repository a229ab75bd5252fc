#pragma once
// One call to an xdg-desktop-portal interface that answers later, by the
// Response signal of a Request object (FileChooser, OpenURI). The portal
// ends a request whose caller has left the bus, so the call's connection
// stays open until the answer comes. Blocks the calling thread: call it off
// the window's thread.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lorvey {

// xdg-desktop-portal's bus name and the object that carries its interfaces.
inline constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
inline constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";

// How the request ended for the caller.
struct PortalResponse {
  enum class End {
    answered,   // the Response came: `code` and `results` are its
    left,       // the portal left the bus first
    timed_out,  // no Response within the call's answer_timeout
  };
  static constexpr guint32 DONE = 0;    // the Response's codes: success,
  static constexpr guint32 FAILED = 2;  // and failure; 1 is the user's cancel
  End end = End::left;
  guint32 code = FAILED;
  std::shared_ptr<GVariant> results;  // a{sv}; null without a Response
};

struct PortalCall {
  const char* interface = nullptr;  // e.g. "org.freedesktop.portal.OpenURI"
  const char* method = nullptr;
  const char* token_kind = "request";  // names the tokens: lorvey_KIND_...
  // The call's arguments, the options holding "handle_token" = `token`.
  std::function<GVariant*(const std::string& token)> args;
  std::chrono::milliseconds call_timeout{0};  // for the portal to take the request
  // For the Response once it has; none waits as long as the portal lives.
  std::optional<std::chrono::milliseconds> answer_timeout;
};

// Nothing when there is no session bus or the portal refused the call (no
// portal, no backend, no reply within `call_timeout`); otherwise how the
// request ended.
std::optional<PortalResponse> portal_request(const PortalCall& call);

}  // namespace lorvey
