#pragma once
// The media server's UPnP documents: the device description at /desc.xml,
// the two service descriptions, and the XML escaping every document uses.

#include <string>
#include <string_view>

#include "net/upnp_names.h"

namespace lorvey {

struct ShareServerState;

// The two fixed service descriptions (3526 and 3425 bytes).
extern const std::string_view CONTENT_DIRECTORY_SCPD;
extern const std::string_view CONNECTION_MANAGER_SCPD;

// Text made safe for XML content and attribute values: control characters
// other than tab, LF and CR dropped, then & < > " ' written as entities.
// Invalid UTF-8 becomes U+FFFD and the non-characters U+FFFE and U+FFFF are
// dropped, so the result is always a well-formed XML character sequence.
std::string xml_escape(std::string_view text);
// The same, appended to `out`.
void append_xml_escaped(std::string& out, std::string_view text);

// The device description for a server of that UUID and name; 17 lines.
std::string device_description_text(std::string_view uuid, std::string_view friendly_name);

// device_description_text of the share's uuid and friendly_name.
std::string device_description(const ShareServerState& server);

}  // namespace lorvey
