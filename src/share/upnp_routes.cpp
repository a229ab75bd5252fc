/*
 * Maps a request's method and path to one of five routes, then builds the whole answer for a
 * route. The first step looks at nothing but the two strings; the second reads the share's state
 * for the device description and the content directory's actions, and takes the other two
 * descriptions from constants.
 */
#include "share/upnp_routes.h"

#include <optional>
#include <utility>

#include "share/descriptions.h"
#include "share/soap.h"

namespace lorvey {

// A path counts only under its own method, so "GET" on "/cd/control" and "HEAD" on "/desc.xml"
// both give nothing.
std::optional<UpnpRoute> upnp_route_for(std::string_view method, std::string_view route_path) {
  if (method == "GET") {
    if (route_path == "/desc.xml") return UpnpRoute::device_description;
    if (route_path == "/cd/scpd.xml") return UpnpRoute::content_directory_scpd;
    if (route_path == "/cm/scpd.xml") return UpnpRoute::connection_manager_scpd;
  } else if (method == "POST") {
    if (route_path == "/cd/control") return UpnpRoute::content_directory_control;
    if (route_path == "/cm/control") return UpnpRoute::connection_manager_control;
  }
  return std::nullopt;
}

PlainAnswer upnp_route_answer(const ShareServerState& state, UpnpRoute route, const HttpRequest& request) {
  PlainAnswer answer{std::string(STATUS_OK), std::string(XML_CONTENT_TYPE), {}, {}};
  const std::string_view soapaction = request.header("soapaction").value_or("");
  std::optional<SoapAnswer> control;
  switch (route) {
    case UpnpRoute::device_description:
      answer.body = device_description(state);
      break;
    case UpnpRoute::content_directory_scpd:
      answer.body = CONTENT_DIRECTORY_SCPD;
      break;
    case UpnpRoute::connection_manager_scpd:
      answer.body = CONNECTION_MANAGER_SCPD;
      break;
    case UpnpRoute::content_directory_control:
      control = content_directory_action(state, soapaction, request.body);
      break;
    case UpnpRoute::connection_manager_control:
      control = connection_manager_action(soapaction, request.body);
      break;
  }
  // Only the two control routes fill `control`; the descriptions have already set their body and
  // keep the OK status.
  if (control) {
    if (control->fault) answer.status = STATUS_SOAP_FAULT;
    answer.body = std::move(control->text);
  }
  return answer;
}

}  // namespace lorvey
