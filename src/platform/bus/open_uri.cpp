#include "platform/bus/open_uri.h"

#include <gio/gio.h>

#include "base/detached.h"
#include "base/text.h"
#include "platform/bus/portal_request.h"
#include "platform/spawn.h"

namespace lorvey {

namespace {

GVariant* open_uri_arguments(const std::string& uri, const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return g_variant_new("(ssa{sv})", "", uri.c_str(), &options);
}

// True when the portal took the link. It drops a request whose caller has
// left, so the connection stays until it answers (or a few seconds passed).
bool open_with_portal(std::string_view uri) {
  PortalCall call;
  call.interface = "org.freedesktop.portal.OpenURI";
  call.method = "OpenURI";
  call.token_kind = "open";
  call.args = [text = std::string(uri)](const std::string& token) { return open_uri_arguments(text, token); };
  call.call_timeout = PORTAL_OPEN_TIMEOUT;
  call.answer_timeout = PORTAL_ANSWER_TIMEOUT;
  auto response = portal_request(call);
  if (!response) return false;
  // A cancel was the user's choice; a failure or a portal gone leaves it to xdg-open.
  if (response->end == PortalResponse::End::answered) return response->code != PortalResponse::FAILED;
  return response->end == PortalResponse::End::timed_out;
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
