#pragma once
// The SOAP control actions of the two services. Every request gets a full
// answer envelope: unknown actions an empty one, bad arguments their defaults.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lorvey {

struct ShareServerState;

inline constexpr std::string_view SOAP_ENVELOPE_NS = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view SOAP_ENCODING_NS = "http://schemas.xmlsoap.org/soap/encoding/";

// The raw text of the first element of that local name (any namespace
// prefix) in `body`: up to the next "</", neither trimmed nor decoded; the
// empty text for "<Name />"; nothing when absent. Not an XML parser: it
// reads comments and CDATA as markup, which the clients' simple bodies allow.
std::optional<std::string> soap_arg(std::string_view body, std::string_view name);

// The action a SOAPACTION value names: quotes at both ends removed, then
// the text after the last '#'.
std::string soap_action_name(std::string_view soapaction);

// The one-line answer envelope of `action` in `service_type`'s namespace
// around `body`. An action name that is empty or not all ASCII letters and
// digits is written as "Unknown".
std::string soap_envelope(std::string_view action, std::string_view service_type, std::string_view body);

// A Browse number: strict unsigned decimal with an optional '+', else 0.
std::uint64_t soap_number(const std::optional<std::string>& text);

// ObjectID entity decoding: &lt; &gt; &quot; &apos; then &amp;, each once.
std::string decode_object_id(std::string_view text);

// The Browse answer fragment (Result, NumberReturned, TotalMatches,
// UpdateID) for the arguments in `body`.
std::string browse_body(const ShareServerState& server, std::string_view body);

// The whole answer of a POST to /cd/control or /cm/control.
std::string content_directory_action(const ShareServerState& server, std::string_view soapaction,
                                     std::string_view body);
std::string connection_manager_action(std::string_view soapaction);

// "http-get:*:{mime}:*" for every row of the media types, joined by ','.
std::string source_protocol_info();

}  // namespace lorvey
