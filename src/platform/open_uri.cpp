/*
 * Takes a link to the desktop's browser. A string must first pass as an http or https link; it
 * then goes to the desktop portal over a short-lived session bus connection, and only when no
 * valid reply comes back to xdg-open as a child process. Both steps block the caller, so the
 * background variant hands the same path to spawn_detached with its own copy of the string.
 */
#include "platform/open_uri.h"

#include <gio/gio.h>

#include "base/detached.h"
#include "base/text.h"
#include "platform/session_bus.h"
#include "platform/spawn.h"

namespace lorvey {

namespace {

bool open_with_portal(std::string_view uri) {
  GDBusConnection* bus = open_session_bus();
  if (!bus) return false;
  std::string text(uri);
  // Building the argument tuple uses up this builder, and the call takes over the tuple, so
  // neither is released here.
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.OpenURI",
      "OpenURI", g_variant_new("(ssa{sv})", "", text.c_str(), &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
      dbus_timeout(PORTAL_OPEN_TIMEOUT), nullptr, &error);
  g_clear_error(&error);
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

bool is_web_link(std::string_view uri) {
  std::string lower = ascii_lower(uri.substr(0, 8));
  std::size_t rest;
  if (lower.starts_with("https://")) {
    rest = 8;
  } else if (lower.starts_with("http://")) {
    rest = 7;
  } else {
    return false;
  }
  if (uri.size() <= rest) return false;
  for (unsigned char c : uri) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  // Non-ASCII bytes are fine only as well-formed UTF-8 (an IRI).
  return is_valid_utf8(uri);
}

Result<void> open_uri(std::string_view uri) {
  if (!is_web_link(uri)) return fail("Only web links can be opened");
  if (open_with_portal(uri)) return {};
  SpawnOptions options;
  options.timeout = std::chrono::seconds(10);
  auto run = spawn_program({"xdg-open", std::string(uri)}, options);
  if (!run) return fail(run.error());
  if (run->exit_code != 0) return fail("The browser couldn't be started");
  return {};
}

void open_uri_in_background(std::string uri) {
  spawn_detached([uri = std::move(uri)] { (void)open_uri(uri); });
}

}  // namespace lorvey
