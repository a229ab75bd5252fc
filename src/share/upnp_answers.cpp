// Answers of the description and control routes.
#include <optional>
#include <utility>

#include "share/descriptions.h"
#include "share/soap.h"
#include "share/upnp_routes.h"

namespace lorvey {

PlainAnswer upnp_route_answer(const ShareServerState& state, UpnpRoute route, const HttpRequest& request) {
  PlainAnswer answer{std::string(STATUS_OK), std::string(XML_CONTENT_TYPE), {}, {}};
  const std::string_view soapaction = request.header("soapaction").value_or("");
  // Stays empty on the three description routes, which is how the code after the switch tells a
  // control answer from a description.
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
  if (control) {
    // The status starts as STATUS_OK and changes only for a fault; the body is taken from the SOAP
    // answer in both cases, so a fault's text still reaches the caller.
    if (control->fault) answer.status = STATUS_SOAP_FAULT;
    answer.body = std::move(control->text);
  }
  return answer;
}

}  // namespace lorvey
