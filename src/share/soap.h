#pragma once
// The SOAP control actions of the two services. Every request gets a full
// answer envelope, or a UPnP error as a SOAP fault: an action the service's
// description does not list, a call whose arguments are missing or
// malformed, or one that names no object.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/upnp_names.h"

namespace lorvey {

struct ShareServerState;

// The HTTP status of a SOAP fault.
inline constexpr std::string_view STATUS_SOAP_FAULT = "500 Internal Server Error";

// The UPnP errors the actions give.
inline constexpr int UPNP_INVALID_ACTION = 401;
inline constexpr int UPNP_INVALID_ARGS = 402;
inline constexpr int UPNP_NO_SUCH_OBJECT = 701;
inline constexpr int UPNP_INVALID_CONNECTION = 706;

// The most elements one Browse answer holds, whatever RequestedCount asks:
// NumberReturned below TotalMatches makes clients ask for the next page.
inline constexpr std::uint64_t MAX_BROWSE_ITEMS = 5000;
// Nor more elements once its text passes this many bytes (a folder of
// names of hostile length), give or take the last few elements.
inline constexpr std::size_t MAX_BROWSE_BYTES = std::size_t{4} << 20;

// One control answer: the action's response envelope, or a fault.
struct SoapAnswer {
  std::string text;
  bool fault = false;  // sent with STATUS_SOAP_FAULT
};

// The raw text of the first element of that local name (any namespace
// prefix) in `body`: up to the next "</", neither trimmed nor decoded; the
// empty text for "<Name />"; nothing when absent. Not an XML parser: it
// reads comments and CDATA as markup, which the clients' simple bodies allow.
std::optional<std::string> soap_arg(std::string_view body, std::string_view name);

// The action a SOAPACTION value names: quotes at both ends removed, then
// the text after the last '#'.
std::string soap_action_name(std::string_view soapaction);

// The one-line answer envelope of `action` (a name the service offers) in
// `service_type`'s namespace around `body`.
std::string soap_envelope(std::string_view action, std::string_view service_type, std::string_view body);
// The same envelope's text before and after the body.
struct SoapEnvelope {
  std::string open;
  std::string close;
};
SoapEnvelope soap_envelope_parts(std::string_view action, std::string_view service_type);

// The fault envelope of a UPnP error.
std::string soap_fault(int code, std::string_view description);

// Numbers as UPnP's ui4 and i4 types write them: decimal digits, a '+' (or,
// for i4, a '-') before them and XML white space around them allowed;
// nothing when absent, malformed or out of range.
std::optional<std::uint32_t> soap_ui4(const std::optional<std::string>& text);
std::optional<std::int32_t> soap_i4(const std::optional<std::string>& text);

// ObjectID entity decoding: &lt; &gt; &quot; &apos; then &amp;, each once.
std::string decode_object_id(std::string_view text);

// The whole answer of a POST to /cd/control or /cm/control.
SoapAnswer content_directory_action(const ShareServerState& server, std::string_view soapaction, std::string_view body);
SoapAnswer connection_manager_action(std::string_view soapaction, std::string_view body);

// "http-get:*:{mime}:*" for every MIME type of the media types, each once in
// table order, joined by ','.
std::string source_protocol_info();

}  // namespace lorvey
