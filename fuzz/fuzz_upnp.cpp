// The media server's readers of network input on arbitrary bytes: SOAP
// arguments and action names, ObjectID decoding, object ids of any name,
// XML escaping and SSDP searches. Never crashes; escaped text is always
// valid UTF-8 without raw markup; answers only ever go to home addresses,
// and never wait more than five seconds.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "ecp/ecp_client.h"
#include "share/descriptions.h"
#include "share/media_paths.h"
#include "share/soap.h"
#include "share/ssdp/ssdp_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  for (std::string_view name : {"ObjectID", "BrowseFlag", "StartingIndex", "RequestedCount"}) {
    const auto value = lorvey::soap_arg(input, name);
    if (value && value->size() > input.size()) std::abort();
  }
  const std::string action = lorvey::soap_action_name(input);
  if (action.find('#') != std::string::npos) std::abort();
  // An action the service does not offer is a fault, its name never echoed.
  const lorvey::SoapAnswer answer = lorvey::connection_manager_action(input, input);
  if (!lorvey::soap_arg(answer.text, "Envelope")) std::abort();
  const bool offered =
      action == "GetProtocolInfo" || action == "GetCurrentConnectionIDs" || action == "GetCurrentConnectionInfo";
  if (!offered && answer.text != lorvey::soap_fault(lorvey::UPNP_INVALID_ACTION, "Invalid Action")) std::abort();
  if (lorvey::decode_object_id(input).size() > input.size()) std::abort();
  // An id carries any name's bytes, in text that XML keeps as it is.
  std::string id;
  lorvey::append_id_component(id, input);
  if (lorvey::percent_decode(id) != input || lorvey::decode_object_id(lorvey::xml_escape(id)) != id) std::abort();
  if (!lorvey::is_valid_utf8(id) ||
      std::any_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
    std::abort();
  // A number is read only from digits, one sign and XML white space.
  const std::optional<std::string> text{std::string(input)};
  if ((lorvey::soap_ui4(text) || lorvey::soap_i4(text)) &&
      input.find_first_not_of(" \t\r\n+-0123456789") != std::string_view::npos)
    std::abort();

  const std::string escaped = lorvey::xml_escape(input);
  if (!lorvey::is_valid_utf8(escaped)) std::abort();
  if (escaped.find_first_of("<>\"'") != std::string::npos) std::abort();

  // First byte picks the sender: a home address or a public one.
  const std::string sender = size > 0 && (data[0] & 1) ? "192.168.1.40" : "203.0.113.9";
  const auto answers = lorvey::ssdp_search_answers(input, sender, "01234567-89ab-4def-a123-456789abcdef",
                                                   "http://192.168.1.5:8200/desc.xml");
  if (answers.size() > 5) std::abort();
  if (!answers.empty() && !lorvey::is_home_address(sender, lorvey::HomeScope::media_server)) std::abort();
  const auto spread = lorvey::ssdp_search_spread(input);
  if (spread < std::chrono::seconds(0) || spread > std::chrono::seconds(5)) std::abort();
  return 0;
}
