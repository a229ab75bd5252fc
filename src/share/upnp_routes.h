#pragma once
// The description and control routes of the media server. The request loop
// picks the route; the descriptions and the control actions answer it.

#include <optional>
#include <string_view>

#include "share/http/http_request.h"
#include "share/http/plain_answer.h"
#include "share/share_state.h"

namespace lorvey {

enum class UpnpRoute {
  device_description,          // GET /desc.xml
  content_directory_scpd,      // GET /cd/scpd.xml
  connection_manager_scpd,     // GET /cm/scpd.xml
  content_directory_control,   // POST /cd/control
  connection_manager_control,  // POST /cm/control
};

// The route of a request's method and route path (both exact, letter case
// included); nothing for any other request.
std::optional<UpnpRoute> upnp_route_for(std::string_view method, std::string_view route_path);

// The whole plain answer to a request on `route`: "200 OK" with
// XML_CONTENT_TYPE and, as the body, the device description, one of the two
// service descriptions, or the SOAP answer of the control action named by
// the request's "soapaction" header (empty when absent) and its body; a
// SOAP fault goes with "500 Internal Server Error".
// Called on connection threads, any number at once.
PlainAnswer upnp_route_answer(const ShareServerState& state, UpnpRoute route, const HttpRequest& request);

}  // namespace lorvey
