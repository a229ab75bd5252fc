/*
 * Tries the routes in a fixed order, media files first, then the UPnP table, then the event
 * methods, and ends at the 404. Each branch writes its own answer and returns whether the
 * connection may go on.
 */
#include "share/share_routes.h"

#include <string_view>

#include <fmt/format.h>

#include "share/http/plain_answer.h"
#include "share/media_serving.h"
#include "share/upnp_routes.h"

namespace lorvey {

bool answer_share_request(const ShareServerState& state, const HttpRequest& request, ShareWriter& writer) {
  // HEAD counts as GET only for choosing the route; serve_media still gets the request's own
  // method.
  const std::string_view method = writer.head_only() ? std::string_view("GET") : std::string_view(request.method);
  const std::string_view route = request.route_path();
  constexpr std::string_view MEDIA = "/media/";
  if (method == "GET" && route.starts_with(MEDIA))
    return serve_media(state, request.method, request.headers, route.substr(MEDIA.size()), writer);
  if (const auto upnp = upnp_route_for(method, route))
    return write_response_head(writer, upnp_route_answer(state, *upnp, request)).ok();
  if (method == "SUBSCRIBE") {
    // The SID comes from the share's UUID alone, so every subscriber gets the same one and
    // UNSUBSCRIBE has nothing to look up.
    return write_response_head(writer, STATUS_OK, PLAIN_CONTENT_TYPE,
                               fmt::format("SID: uuid:{}-sub\r\nTIMEOUT: Second-1800\r\n", state.uuid), {})
        .ok();
  }
  if (method == "UNSUBSCRIBE") return write_response_head(writer, STATUS_OK, PLAIN_CONTENT_TYPE, {}, {}).ok();
  return write_not_found(writer).ok();
}

}  // namespace lorvey
